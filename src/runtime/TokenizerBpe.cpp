/*
 * Maps the 256 byte values to printable characters and back, loads the vocabulary and the ranked
 * merge list into a BytePairModel, and encodes a piece of text by merging its bytes' ids. The
 * constructor fills the id-to-text and text-to-id tables first, then the per-byte ids, then the
 * merge table, because each merge is checked against the vocabulary. encode turns each byte into
 * its single-byte token id and passes the ids to encodeShort or encodeLong by length. Both apply
 * the same rule (lowest rank first, leftmost of equals first) and append to the caller's vector.
 */
#include "runtime/TokenizerBpe.h"

#include "runtime/TokenizerError.h"
#include "runtime/TokenizerJson.h"

#include <queue>

namespace marlek {

namespace ByteLevel {

namespace {

// Both directions of the byte mapping. byteOfChar covers U+0000 to U+01FF, which is enough because
// the substitutes for the 68 non-printable bytes run only from U+0100 to U+0143.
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
            // For example, byte 0x0A is the eleventh non-printable byte and becomes U+010A ('Ċ'),
            // and the space 0x20, the 33rd, becomes U+0120 ('Ġ').
            const char16_t c = printable ? char16_t(b) : char16_t(0x100 + next++);
            charOfByte[b] = c;
            byteOfChar[c] = b;
        }
    }
};

// Built once on first use; a function-local static is initialised thread-safely, so concurrent
// encoders share one table.
const Alphabet& alphabet() {
    static const Alphabet instance;
    return instance;
}

} // namespace

QChar charOfByte(unsigned char byte) {
    return QChar(alphabet().charOfByte[byte]);
}

// Decodes the UTF-8 one or two bytes at a time and looks each character up in byteOfChar. A lead
// byte of three or more bytes, a truncated two-byte sequence or a character outside the alphabet
// makes the whole text stand for its own bytes, returned unchanged. For example, "Ġhi" gives "
// hi", while "a b" with a real space comes back as is.
std::string bytesOfText(std::string_view utf8) {
    std::string bytes;
    bytes.reserve(utf8.size());
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    for (std::size_t i = 0; i < utf8.size();) {
        // The alphabet lies below U+0200: one or two UTF-8 bytes.
        char32_t c;
        if (s[i] < 0x80) {
            c = s[i];
            i += 1;
        } else if ((s[i] & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            c = char32_t(((s[i] & 0x1F) << 6) | (s[i + 1] & 0x3F));
            i += 2;
        } else {
            return std::string(utf8);
        }
        // The size check keeps two-byte characters from U+0200 to U+07FF from indexing past the
        // array.
        const int b = c < alphabet().byteOfChar.size() ? alphabet().byteOfChar[c] : -1;
        if (b < 0)
            return std::string(utf8);
        bytes.push_back(char(b));
    }
    return bytes;
}

} // namespace ByteLevel

// Vocabulary ids may arrive in any order and with gaps. A repeated id or a repeated text throws.
BytePairModel::BytePairModel(std::string_view vocabJson, std::string_view mergesJson, bool ignoreMerges,
                             const QString& origin)
    : m_ignoreMerges(ignoreMerges) {
    const auto fail = [&](const std::string& message) {
        throw TokenizerError(origin.toStdString() + ": " + message);
    };
    m_ids.reserve(160000);
    TokenizerJson::forEachVocabularyEntry(vocabJson, origin, [&](std::string&& token, long long id) {
        if (std::size_t(id) >= m_texts.size()) {
            // Doubling keeps the copying linear when ids arrive in rising order; for example, ids
            // 0, 1, 2, 3 grow the size to 1, then 2, then 4.
            m_texts.resize(std::max(std::size_t(id) + 1, m_texts.size() * 2));
            m_present.resize(m_texts.size(), false);
        }
        if (m_present[std::size_t(id)])
            fail("the vocabulary gives the id " + std::to_string(id) + " twice");
        m_present[std::size_t(id)] = true;
        m_texts[std::size_t(id)] = token;
        if (!m_ids.emplace(std::move(token), int(id)).second)
            fail("the vocabulary lists \"" + m_texts[std::size_t(id)] + "\" twice");
    });
    // Trim the spare room that doubling left.
    std::size_t used = m_present.size();
    // Afterwards size() is one more than the largest id present; gaps below it keep m_present
    // false.
    while (used > 0 && !m_present[used - 1])
        --used;
    m_texts.resize(used);
    m_present.resize(used);

    // A byte whose alphabet character has no vocabulary token keeps -1; encode then uses the
    // unknown id or drops the byte.
    m_byteIds.fill(-1);
    for (int b = 0; b < 256; ++b) {
        const auto found =
            m_ids.find(QString(ByteLevel::charOfByte(static_cast<unsigned char>(b))).toStdString());
        if (found != m_ids.end())
            m_byteIds[std::size_t(b)] = found->second;
    }
    // Keyed by the bytes each vocabulary text stands for, so encode can match a piece's raw bytes
    // against whole tokens.
    if (m_ignoreMerges) {
        for (const auto& [text, id] : m_ids)
            m_idsByBytes.emplace(ByteLevel::bytesOfText(text), id);
    }

    m_merges.reserve(160000);
    int rank = 0;
    std::string merged;
    // A merge's rank is its position in the list, counted even for repeated pairs. The left text,
    // the right text and their concatenation must all be vocabulary tokens, or loading fails.
    TokenizerJson::forEachMerge(mergesJson, origin, [&](std::string&& left, std::string&& right) {
        merged.assign(left).append(right);
        const auto leftId = m_ids.find(left), rightId = m_ids.find(right), mergedId = m_ids.find(merged);
        if (leftId == m_ids.end() || rightId == m_ids.end() || mergedId == m_ids.end())
            fail("the merge \"" + left + " " + right + "\" uses a token that is not in the vocabulary");
        // The first rank of a pair listed twice counts.
        m_merges.insert(leftId->second, rightId->second, Merge{rank, mergedId->second});
        ++rank;
    });
}

// Rounds up to a power of two that is at least 16 and at least twice count, so the mask works and
// the table stays at most half full; for example, count 9 gives 32. A request that fits keeps the
// table; a larger one rehashes every occupied slot into the new array.
void BytePairModel::MergeTable::reserve(std::size_t count) {
    std::size_t size = 16;
    while (size < count * 2)
        size *= 2;
    if (size <= m_slots.size())
        return;
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(size, Slot{});
    m_mask = size - 1;
    for (const Slot& slot : old)
        if (slot.key != empty)
            m_slots[slotOf(slot.key)] = slot;
}

// Multiplicative hashing followed by linear probing. Returns the slot holding key, or the first
// empty slot on its probe path when key is absent. Probing ends because reserve always leaves
// empty slots.
std::size_t BytePairModel::MergeTable::slotOf(std::uint64_t key) const {
    // Mixes the two ids so that neighbouring pairs spread over the table.
    std::uint64_t h = key * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
    std::size_t slot = std::size_t(h) & m_mask;
    while (m_slots[slot].key != empty && m_slots[slot].key != key)
        slot = (slot + 1) & m_mask;
    return slot;
}

bool BytePairModel::MergeTable::insert(int left, int right, Merge merge) {
    // At most half full, so that probes stay short.
    reserve(m_count + 1);
    const std::uint64_t k = key(left, right);
    Slot& slot = m_slots[slotOf(k)];
    // The pair is already there with an earlier, lower rank; it is kept and the count is not
    // raised.
    if (slot.key == k)
        return false;
    slot = Slot{k, merge};
    ++m_count;
    return true;
}

// An empty table has no mask yet, so it answers none before probing.
const BytePairModel::Merge* BytePairModel::MergeTable::find(int left, int right) const {
    if (m_slots.empty())
        return nullptr;
    const Slot& slot = m_slots[slotOf(key(left, right))];
    // slotOf stops only at the matching slot or an empty one, so any non-empty slot here holds
    // this pair.
    return slot.key == empty ? nullptr : &slot.merge;
}

std::optional<int> BytePairModel::idOf(const std::string& token) const {
    const auto found = m_ids.find(token);
    if (found == m_ids.end())
        return std::nullopt;
    return found->second;
}

// Null for negative ids, ids beyond the largest and ids in gaps of the vocabulary.
const std::string* BytePairModel::textOf(int id) const {
    if (id < 0 || std::size_t(id) >= m_texts.size() || !m_present[std::size_t(id)])
        return nullptr;
    return &m_texts[std::size_t(id)];
}

void BytePairModel::encode(std::string_view bytes, std::vector<int>& ids) const {
    if (bytes.empty())
        return;
    // With ignoreMerges, a piece that is exactly one vocabulary token becomes that id directly;
    // otherwise it is merged as usual.
    if (m_ignoreMerges) {
        const auto whole = m_idsByBytes.find(std::string(bytes));
        if (whole != m_idsByBytes.end()) {
            ids.push_back(whole->second);
            return;
        }
    }
    // Most pieces are a word or so: those are merged in a small array on the stack.
    constexpr std::size_t shortPiece = 48;
    int buffer[shortPiece];
    std::vector<int> symbols;
    const bool isShort = bytes.size() <= shortPiece;
    if (!isShort)
        symbols.reserve(bytes.size());
    int count = 0;
    // count never exceeds the byte count, so the 48-entry buffer always holds a short piece.
    for (char c : bytes) {
        int id = m_byteIds[static_cast<unsigned char>(c)];
        if (id < 0) {
            if (!m_unknown)
                continue;
            id = *m_unknown;
        }
        if (isShort)
            buffer[count++] = id;
        else
            symbols.push_back(id);
    }
    if (isShort)
        encodeShort(buffer, count, ids);
    else
        encodeLong(symbols, ids);
}

// Rescans every adjacent pair after each merge, which is quadratic but cheap for at most 48
// symbols; the strict < keeps the leftmost of equal ranks. For example, with a b c, merge (b,c) at
// rank 0 and (a,b) at rank 1, b and c merge first to give a bc, and then only (a,bc) is looked up.
void BytePairModel::encodeShort(int* symbols, int count, std::vector<int>& ids) const {
    // Merge the pair of lowest rank, the leftmost of equals, until none is left.
    for (;;) {
        int best = -1;
        const Merge* bestMerge = nullptr;
        for (int i = 0; i + 1 < count; ++i) {
            const Merge* m = merge(symbols[i], symbols[i + 1]);
            if (m && (!bestMerge || m->rank < bestMerge->rank)) {
                bestMerge = m;
                best = i;
            }
        }
        if (!bestMerge)
            break;
        symbols[best] = bestMerge->id;
        // Shifts the tail left over the absorbed right symbol.
        std::copy(symbols + best + 2, symbols + count, symbols + best + 1);
        --count;
    }
    ids.insert(ids.end(), symbols, symbols + count);
}

// Gives the same result as encodeShort but keeps the pairs in a min-heap, so each merge requeues
// only the two pairs that touch the merged symbol.
void BytePairModel::encodeLong(const std::vector<int>& initial, std::vector<int>& ids) const {
    if (initial.empty())
        return;
    // The symbols as a linked list over an array; a merged-away symbol has id -1.
    struct Symbol {
        int id;
        int prev;
        int next;
    };
    std::vector<Symbol> symbols;
    symbols.reserve(initial.size());
    for (int i = 0; i < int(initial.size()); ++i)
        symbols.push_back(Symbol{initial[std::size_t(i)], i - 1, i + 1});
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
    // std::greater with Candidate::operator> puts the lowest rank on top, then the lowest left
    // index.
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
        // A stale entry: its left symbol has since changed, been absorbed (id -1) or become the
        // last symbol.
        if (left.id != top.leftId || left.next < 0)
            continue;
        Symbol& right = symbols[std::size_t(left.next)];
        // The right neighbour changed after this entry was queued, so the pair no longer exists.
        if (right.id != top.rightId)
            continue;
        // A merge always absorbs the right symbol into the left, so index 0 is never removed and
        // stays the head of the list.
        left.id = merge(top.leftId, top.rightId)->id;
        right.id = -1;
        left.next = right.next;
        if (right.next >= 0)
            symbols[std::size_t(right.next)].prev = top.left;
        // The merged symbol forms new pairs with its previous and next neighbours; older entries
        // for those positions fail the id checks above.
        consider(left.prev);
        consider(top.left);
    }

    // Walks the surviving symbols from the head at index 0 to the end.
    for (int i = 0; i >= 0; i = symbols[std::size_t(i)].next)
        ids.push_back(symbols[std::size_t(i)].id);
}

} // namespace marlek
