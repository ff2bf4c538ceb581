/*
 * Builds schemas and generated values, reads those values with kind checks, and holds the
 * process-wide system model. Each factory starts from a default instance and sets only the fields
 * of its kind. The other fields keep their defaults, and equality still compares them. Every typed
 * read goes through expectKind, which throws GeneratedContentError naming both kinds.
 */
#include "platform/SystemLanguageModel.h"

#include <cmath>

namespace marlek {

// ---- GenerationSchema ----

GenerationSchema GenerationSchema::object(QString name, std::vector<Property> properties,
                                          std::optional<QString> description) {
    GenerationSchema schema;
    schema.type = Type::object;
    schema.name = std::move(name);
    schema.description = std::move(description);
    schema.properties = std::move(properties);
    return schema;
}

GenerationSchema GenerationSchema::array(GenerationSchema elements) {
    GenerationSchema schema;
    schema.type = Type::array;
    // The element schema sits behind a pointer because a struct cannot contain itself by value.
    // Copies of the array schema share this const element schema.
    schema.elements = std::make_shared<const GenerationSchema>(std::move(elements));
    return schema;
}

GenerationSchema GenerationSchema::string(QStringList anyOf) {
    GenerationSchema schema;
    schema.type = Type::string;
    schema.anyOf = std::move(anyOf);
    return schema;
}

GenerationSchema GenerationSchema::integer() {
    GenerationSchema schema;
    schema.type = Type::integer;
    return schema;
}

// Searches linearly in declaration order, so with duplicate names the first one wins. The pointer
// returned points into `properties` and stays valid only until that vector changes.
const GenerationSchema::Property* GenerationSchema::property(QStringView name) const {
    for (const Property& property : properties) {
        if (property.name == name)
            return &property;
    }
    return nullptr;
}

bool GenerationSchema::operator==(const GenerationSchema& other) const {
    if (type != other.type || name != other.name || description != other.description ||
        properties != other.properties || anyOf != other.anyOf)
        return false;
    // Element schemas are compared by content, not by pointer. Two separately held equal element
    // schemas compare equal, while one set and one unset compare unequal.
    if (!elements || !other.elements)
        return !elements && !other.elements;
    return *elements == *other.elements;
}

// ---- GeneratedContent ----

namespace {

const char* kindName(GeneratedContent::Kind kind) {
    switch (kind) {
    case GeneratedContent::Kind::null:
        return "null";
    case GeneratedContent::Kind::boolean:
        return "a Boolean";
    case GeneratedContent::Kind::number:
        return "a number";
    case GeneratedContent::Kind::string:
        return "a text";
    case GeneratedContent::Kind::array:
        return "an array";
    case GeneratedContent::Kind::object:
        return "an object";
    }
    // Reached only for a Kind value outside the enumerators handled by the switch.
    return "unknown";
}

void expectKind(const GeneratedContent& content, GeneratedContent::Kind kind) {
    // For example, a text read as a number gives "generated content is a text, not a number".
    if (content.kind() != kind)
        throw GeneratedContentError(std::string("generated content is ") + kindName(content.kind()) +
                                    ", not " + kindName(kind));
}

} // namespace

GeneratedContent GeneratedContent::boolean(bool value) {
    GeneratedContent content;
    content.m_kind = Kind::boolean;
    content.m_boolean = value;
    return content;
}

GeneratedContent GeneratedContent::number(double value) {
    GeneratedContent content;
    content.m_kind = Kind::number;
    content.m_number = value;
    return content;
}

GeneratedContent GeneratedContent::string(QString value) {
    GeneratedContent content;
    content.m_kind = Kind::string;
    content.m_string = std::move(value);
    return content;
}

GeneratedContent GeneratedContent::array(std::vector<GeneratedContent> elements) {
    GeneratedContent content;
    content.m_kind = Kind::array;
    content.m_elements = std::move(elements);
    return content;
}

GeneratedContent GeneratedContent::object(std::vector<Property> properties) {
    GeneratedContent content;
    content.m_kind = Kind::object;
    content.m_properties = std::move(properties);
    return content;
}

bool GeneratedContent::booleanValue() const {
    expectKind(*this, Kind::boolean);
    return m_boolean;
}

double GeneratedContent::numberValue() const {
    expectKind(*this, Kind::number);
    return m_number;
}

qint64 GeneratedContent::integerValue() const {
    expectKind(*this, Kind::number);
    // 2^63 is exact as a double, while qint64's maximum is not. The range accepted is therefore
    // [-2^63, 2^63): -2^63 converts, 2^63 is refused.
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    // NaN, infinities and fractions throw. For example, 3.0 gives 3 and 2.5 throws.
    if (!std::isfinite(m_number) || std::trunc(m_number) != m_number || m_number < -kLimit ||
        m_number >= kLimit)
        throw GeneratedContentError("generated number is not a whole number");
    return qint64(m_number);
}

const QString& GeneratedContent::stringValue() const {
    expectKind(*this, Kind::string);
    return m_string;
}

const std::vector<GeneratedContent>& GeneratedContent::elements() const {
    expectKind(*this, Kind::array);
    return m_elements;
}

const std::vector<GeneratedContent::Property>& GeneratedContent::properties() const {
    expectKind(*this, Kind::object);
    return m_properties;
}

const GeneratedContent* GeneratedContent::find(QStringView name) const {
    // properties() checks the kind first, so find on a non-object throws instead of returning
    // null.
    for (const Property& property : properties()) {
        if (property.name == name)
            return &property.value;
    }
    return nullptr;
}

const GeneratedContent& GeneratedContent::value(QStringView name) const {
    if (const GeneratedContent* found = find(name))
        return *found;
    throw GeneratedContentError("generated object has no property \"" + name.toString().toStdString() + "\"");
}

bool GeneratedContent::operator==(const GeneratedContent& other) const {
    // The generation identifier takes part in equality, so equal values from different generations
    // differ. Fields of other kinds are not compared.
    if (m_kind != other.m_kind || m_id != other.m_id)
        return false;
    switch (m_kind) {
    case Kind::null:
        return true;
    case Kind::boolean:
        return m_boolean == other.m_boolean;
    case Kind::number:
        // Plain double comparison: NaN never equals itself, and 0.0 equals -0.0.
        return m_number == other.m_number;
    case Kind::string:
        return m_string == other.m_string;
    case Kind::array:
        return m_elements == other.m_elements;
    case Kind::object:
        return m_properties == other.m_properties;
    }
    return false;
}

// ---- the model ----

namespace {

class UnavailableSession : public LanguageModelSession {
public:
    QCoro::Task<GeneratedContent> respond(QString, GenerationSchema, bool, GenerationOptions) override {
        // The exception is stored in the task and raised where the task is awaited. makeSession
        // itself does not fail.
        throw LanguageModelError("The system language model is not available on this device.");
        // Never reached; the co_return makes this function a coroutine, so the throw above travels
        // through the task.
        co_return GeneratedContent();
    }
};

std::shared_ptr<const SystemLanguageModel>& installed() {
    // Starts empty. defaultModel() fills it on first need, and setDefaultModel(nullptr) empties it
    // again, so the next call makes a fresh unavailable model.
    static std::shared_ptr<const SystemLanguageModel> model;
    return model;
}

} // namespace

std::unique_ptr<LanguageModelSession> UnavailableSystemLanguageModel::makeSession(const QString&) const {
    // The instructions are ignored: every session of this model fails the same way.
    return std::make_unique<UnavailableSession>();
}

const SystemLanguageModel& SystemLanguageModel::defaultModel() {
    auto& model = installed();
    if (!model)
        model = std::make_shared<UnavailableSystemLanguageModel>(UnavailableReason::deviceNotEligible);
    return *model;
}

void SystemLanguageModel::setDefaultModel(std::shared_ptr<const SystemLanguageModel> model) {
    installed() = std::move(model);
}

} // namespace marlek
