#include "runtime/TokenizerBpe.h"

#include "runtime/TokenizerError.h"

#include <queue>

namespace marlek {

namespace ByteLevel {

namespace {

struct Alphabet {
    std::array<char16_t, 256> charOfByte{};
    std::array<int, 0x200> byteOfChar{}; // -1 for characters outside the alphabet

    Alphabet() {
        byteOfChar.fill(-1);
        // Printable bytes stand for themselves; the others take the characters from U+0100 on,
        // in byte order.
        int next = 0;
        for (int b = 0; b < 256; ++b) {
            const bool printable =
                (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
            const char16_t c = printable ? char16_t(b) : char16_t(0x100 + next++);
            charOfByte[b] = c;
            byteOfChar[c] = b;
        }
    }
};

const Alphabet& alphabet() {
    static const Alphabet instance;
    return instance;
}

} // namespace

QChar charOfByte(unsigned char byte) {
    return QChar(alphabet().charOfByte[byte]);
}

std::string bytesOfText(const QString& text) {
    std::string bytes;
    bytes.reserve(std::size_t(text.size()));
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const int b = u < alphabet().byteOfChar.size() ? alphabet().byteOfChar[u] : -1;
        if (b < 0)
            return text.toStdString();
        bytes.push_back(char(b));
    }
    return bytes;
}

QString textOfBytes(std::string_view bytes) {
    QString text;
    text.reserve(qsizetype(bytes.size()));
    for (char b : bytes)
        text.append(charOfByte(static_cast<unsigned char>(b)));
    return text;
}

} // namespace ByteLevel

BytePairModel::BytePairModel(const QJsonObject& vocab, const QJsonArray& merges, bool ignoreMerges)
    : m_ignoreMerges(ignoreMerges) {
    m_ids.reserve(vocab.size());
    for (auto it = vocab.begin(); it != vocab.end(); ++it) {
        const QJsonValue value = it.value();
        const double number = value.toDouble(-1);
        if (!value.isDouble() || number < 0 || number != double(int(number)) || number > 1e8)
            throw TokenizerError(QStringLiteral("the vocabulary id of \"%1\" is not a non-negative integer")
                                     .arg(it.key())
                                     .toStdString());
        const int id = int(number);
        if (std::size_t(id) >= m_texts.size()) {
            m_texts.resize(std::size_t(id) + 1);
            m_present.resize(std::size_t(id) + 1, false);
        }
        if (m_present[std::size_t(id)])
            throw TokenizerError(
                QStringLiteral("the vocabulary gives the id %1 twice").arg(id).toStdString());
        m_texts[std::size_t(id)] = it.key();
        m_present[std::size_t(id)] = true;
        m_ids.insert(it.key(), id);
    }
    m_byteIds.fill(-1);
    for (int b = 0; b < 256; ++b) {
        const auto found = m_ids.constFind(QString(ByteLevel::charOfByte(static_cast<unsigned char>(b))));
        if (found != m_ids.constEnd())
            m_byteIds[std::size_t(b)] = found.value();
    }
    if (m_ignoreMerges) {
        for (auto it = m_ids.constBegin(); it != m_ids.constEnd(); ++it)
            m_idsByBytes.emplace(ByteLevel::bytesOfText(it.key()), it.value());
    }

    m_merges.reserve(std::size_t(merges.size()));
    int rank = 0;
    for (const QJsonValue& entry : merges) {
        QString left, right;
        if (entry.isString()) {
            const QString line = entry.toString();
            const qsizetype space = line.indexOf(u' ');
            if (space < 0 || line.indexOf(u' ', space + 1) >= 0)
                throw TokenizerError(
                    QStringLiteral("the merge \"%1\" is not two tokens").arg(line).toStdString());
            left = line.left(space);
            right = line.mid(space + 1);
        } else if (entry.isArray() && entry.toArray().size() == 2 && entry.toArray().at(0).isString() &&
                   entry.toArray().at(1).isString()) {
            left = entry.toArray().at(0).toString();
            right = entry.toArray().at(1).toString();
        } else {
            throw TokenizerError(
                QStringLiteral("merge %1 is neither \"a b\" nor a pair of texts").arg(rank).toStdString());
        }
        const auto leftId = m_ids.constFind(left), rightId = m_ids.constFind(right),
                   mergedId = m_ids.constFind(left + right);
        if (leftId == m_ids.constEnd() || rightId == m_ids.constEnd() || mergedId == m_ids.constEnd())
            throw TokenizerError(
                QStringLiteral("the merge \"%1 %2\" uses a token that is not in the vocabulary")
                    .arg(left, right)
                    .toStdString());
        // The first rank of a pair listed twice counts.
        m_merges.try_emplace(key(leftId.value(), rightId.value()), Merge{rank, mergedId.value()});
        ++rank;
    }
}

const BytePairModel::Merge* BytePairModel::merge(int left, int right) const {
    const auto found = m_merges.find(key(left, right));
    return found == m_merges.end() ? nullptr : &found->second;
}

std::optional<int> BytePairModel::idOf(const QString& token) const {
    const auto found = m_ids.constFind(token);
    if (found == m_ids.constEnd())
        return std::nullopt;
    return found.value();
}

const QString* BytePairModel::textOf(int id) const {
    if (id < 0 || std::size_t(id) >= m_texts.size() || !m_present[std::size_t(id)])
        return nullptr;
    return &m_texts[std::size_t(id)];
}

void BytePairModel::encode(std::string_view bytes, std::vector<int>& ids) const {
    if (bytes.empty())
        return;
    if (m_ignoreMerges) {
        const auto whole = m_idsByBytes.find(std::string(bytes));
        if (whole != m_idsByBytes.end()) {
            ids.push_back(whole->second);
            return;
        }
    }

    // The symbols of the piece as a linked list over an array; a merged-away symbol has id -1.
    struct Symbol {
        int id;
        int prev;
        int next;
    };
    std::vector<Symbol> symbols;
    symbols.reserve(bytes.size());
    for (char c : bytes) {
        int id = m_byteIds[static_cast<unsigned char>(c)];
        if (id < 0) {
            if (!m_unknown)
                continue;
            id = *m_unknown;
        }
        const int index = int(symbols.size());
        symbols.push_back(Symbol{id, index - 1, index + 1});
    }
    if (symbols.empty())
        return;
    symbols.back().next = -1;

    if (symbols.size() == 1) {
        ids.push_back(symbols.front().id);
        return;
    }

    // Candidate merges by (rank, position): the lowest rank first, the leftmost of equal ranks
    // first. An entry whose symbols have changed since it was queued is stale and skipped.
    struct Candidate {
        int rank;
        int left;
        int leftId;
        int rightId;
        bool operator>(const Candidate& other) const {
            return rank != other.rank ? rank > other.rank : left > other.left;
        }
    };
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
    const auto consider = [&](int left) {
        if (left < 0)
            return;
        const int right = symbols[std::size_t(left)].next;
        if (right < 0)
            return;
        if (const Merge* m = merge(symbols[std::size_t(left)].id, symbols[std::size_t(right)].id))
            queue.push(
                Candidate{m->rank, left, symbols[std::size_t(left)].id, symbols[std::size_t(right)].id});
    };
    for (int i = 0; i + 1 < int(symbols.size()); ++i)
        consider(i);

    while (!queue.empty()) {
        const Candidate top = queue.top();
        queue.pop();
        Symbol& left = symbols[std::size_t(top.left)];
        if (left.id != top.leftId || left.next < 0)
            continue;
        Symbol& right = symbols[std::size_t(left.next)];
        if (right.id != top.rightId)
            continue;
        left.id = merge(top.leftId, top.rightId)->id;
        right.id = -1;
        left.next = right.next;
        if (right.next >= 0)
            symbols[std::size_t(right.next)].prev = top.left;
        consider(left.prev);
        consider(top.left);
    }

    for (int i = 0; i >= 0; i = symbols[std::size_t(i)].next)
        ids.push_back(symbols[std::size_t(i)].id);
}

} // namespace marlek
