#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace marlek {

// ---- guided generation: what a session is asked to produce and what it returns ----

// The declared shape of a generated value: the model's output is constrained to it, and it may be
// shown to the model as part of the prompt. Objects keep their properties in declaration order,
// which is also the order in which the model generates them.
struct GenerationSchema {
    enum class Type { object, array, string, integer, number, boolean };
    struct Property;

    Type type = Type::object;
    QString name; // the generated type's name, for objects
    std::optional<QString> description;
    std::vector<Property> properties;                 // objects only
    std::shared_ptr<const GenerationSchema> elements; // arrays only
    QStringList anyOf;                                // strings only: the allowed values, when given

    static GenerationSchema object(QString name, std::vector<Property> properties,
                                   std::optional<QString> description = std::nullopt);
    static GenerationSchema array(GenerationSchema elements);
    static GenerationSchema string(QStringList anyOf = {});
    static GenerationSchema integer();

    const Property* property(QStringView name) const;
    bool operator==(const GenerationSchema& other) const;
};

struct GenerationSchema::Property {
    QString name;
    std::optional<QString> description;
    GenerationSchema schema;

    bool operator==(const Property&) const = default;
};

// Reading generated content as a value it does not hold: a missing property or another type.
class GeneratedContentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value the model generated (or part of one, while it streams): null, Boolean, number, text,
// array or object with its properties in generation order.
class GeneratedContent {
public:
    enum class Kind { null, boolean, number, string, array, object };
    struct Property;

    GeneratedContent() = default; // null
    static GeneratedContent boolean(bool value);
    static GeneratedContent number(double value);
    static GeneratedContent string(QString value);
    static GeneratedContent array(std::vector<GeneratedContent> elements);
    static GeneratedContent object(std::vector<Property> properties);

    Kind kind() const { return m_kind; }

    // The identifier of the generation that produced this content, when the session gives one.
    const std::optional<QString>& id() const { return m_id; }
    void setID(std::optional<QString> id) { m_id = std::move(id); }

    // Typed reads; each throws GeneratedContentError when the content is of another kind.
    bool booleanValue() const;
    double numberValue() const;
    qint64 integerValue() const; // a number with no fraction, within 64 bits
    const QString& stringValue() const;
    const std::vector<GeneratedContent>& elements() const;
    const std::vector<Property>& properties() const;

    // The named property of an object: nothing when absent; throws when this is not an object.
    const GeneratedContent* find(QStringView name) const;
    // The named property of an object; throws when absent or when this is not an object.
    const GeneratedContent& value(QStringView name) const;

    bool operator==(const GeneratedContent& other) const;

private:
    Kind m_kind = Kind::null;
    bool m_boolean = false;
    double m_number = 0;
    QString m_string;
    std::vector<GeneratedContent> m_elements;
    std::vector<Property> m_properties;
    std::optional<QString> m_id;
};

struct GeneratedContent::Property {
    QString name;
    GeneratedContent value;

    bool operator==(const Property&) const = default;
};

// How a response is sampled. Unset fields take the model's own defaults.
struct GenerationOptions {
    enum class Sampling { greedy, random };

    std::optional<Sampling> sampling;
    std::optional<double> temperature;
    std::optional<int> maximumResponseTokens;

    bool operator==(const GenerationOptions&) const = default;
};

// ---- the model ----

// One conversation with the system model, opened with fixed instructions and no tools. Main thread.
class LanguageModelSession {
public:
    virtual ~LanguageModelSession() = default;

    // Answers `prompt` with one value of `schema`, shown to the model in the prompt when
    // `includeSchemaInPrompt`. Throws the model's own errors.
    virtual QCoro::Task<GeneratedContent> respond(QString prompt, GenerationSchema schema,
                                                  bool includeSchemaInPrompt, GenerationOptions options) = 0;
};

// The model itself failed to answer; the text is the model's own.
class LanguageModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The language model that the operating system provides on the device, where there is one.
class SystemLanguageModel {
public:
    enum class UnavailableReason { deviceNotEligible, appleIntelligenceNotEnabled, modelNotReady, other };

    // Available, or unavailable for a reason.
    struct Availability {
        std::optional<UnavailableReason> unavailableReason; // nothing: available

        static Availability available() { return {}; }
        static Availability unavailable(UnavailableReason reason) { return {reason}; }
        bool isAvailable() const { return !unavailableReason; }
        bool operator==(const Availability&) const = default;
    };

    virtual ~SystemLanguageModel() = default;

    // Read anew at every call: the model may become ready while the process runs.
    virtual Availability availability() const = 0;

    // A new session with these instructions and no tools. Opening one never fails; an unavailable
    // model fails when asked to respond.
    virtual std::unique_ptr<LanguageModelSession> makeSession(const QString& instructions) const = 0;

    // The process's model: the one installed last, else one that is never available.
    static const SystemLanguageModel& defaultModel();
    static void setDefaultModel(std::shared_ptr<const SystemLanguageModel> model);
};

// A model that is never available, for the given reason; its sessions fail with LanguageModelError.
class UnavailableSystemLanguageModel : public SystemLanguageModel {
public:
    explicit UnavailableSystemLanguageModel(UnavailableReason reason)
        : m_reason(reason) {}

    Availability availability() const override { return Availability::unavailable(m_reason); }
    std::unique_ptr<LanguageModelSession> makeSession(const QString& instructions) const override;

private:
    UnavailableReason m_reason;
};

} // namespace marlek
