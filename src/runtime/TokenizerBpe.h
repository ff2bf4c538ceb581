#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace marlek {

// The byte-level alphabet: each of the 256 byte values stands for one printable character in
// the vocabulary's texts (a space is "Ġ", a line feed "Ċ"), so every token is a text.
namespace ByteLevel {
QChar charOfByte(unsigned char byte);
// The bytes a vocabulary text (in UTF-8) stands for. A text holding a character outside the
// alphabet (as an added token with a real space would) stands for its own UTF-8 bytes.
std::string bytesOfText(std::string_view utf8);
} // namespace ByteLevel

// The BPE model over bytes: a vocabulary of byte-level texts and the ranked merges that build
// longer tokens from pairs of shorter ones. A piece of text is encoded by starting from its
// single bytes and repeatedly merging the adjacent pair of lowest rank (the leftmost of equal
// pairs first) until no pair has a merge.
class BytePairModel {
public:
    BytePairModel() = default;
    // Reads the model's "vocab" object and "merges" list from their JSON texts. Throws
    // TokenizerError, naming `origin`, for tables that are malformed or do not fit together.
    BytePairModel(std::string_view vocabJson, std::string_view mergesJson, bool ignoreMerges,
                  const QString& origin);

    // The id used for a byte that has no token of its own; without one such bytes are dropped.
    void setUnknownId(int id) { m_unknown = id; }

    // Appends the ids of one piece of text, given as its UTF-8 bytes.
    void encode(std::string_view bytes, std::vector<int>& ids) const;

    // The id of a vocabulary text (UTF-8), or none.
    std::optional<int> idOf(const std::string& token) const;
    // The vocabulary text (UTF-8) of an id, or null.
    const std::string* textOf(int id) const;
    // One more than the largest id.
    int size() const { return int(m_texts.size()); }

private:
    struct Merge {
        int rank;
        int id;
    };
    // The merges by pair of ids, in an open-addressing table: looking pairs up is most of the
    // work of encoding.
    class MergeTable {
    public:
        void reserve(std::size_t count);
        // False when the pair is already there (the first rank counts).
        bool insert(int left, int right, Merge merge);
        const Merge* find(int left, int right) const;

    private:
        struct Slot {
            std::uint64_t key = empty;
            Merge merge{};
        };
        static constexpr std::uint64_t empty = ~std::uint64_t(0);
        static std::uint64_t key(int left, int right) {
            return (std::uint64_t(std::uint32_t(left)) << 32) | std::uint32_t(right);
        }
        std::size_t slotOf(std::uint64_t key) const;
        std::vector<Slot> m_slots;
        std::size_t m_mask = 0;
        std::size_t m_count = 0;
    };

    const Merge* merge(int left, int right) const { return m_merges.find(left, right); }
    void encodeShort(int* symbols, int count, std::vector<int>& ids) const;
    void encodeLong(const std::vector<int>& initial, std::vector<int>& ids) const;

    std::unordered_map<std::string, int> m_ids;
    std::vector<std::string> m_texts;
    std::vector<bool> m_present;
    std::array<int, 256> m_byteIds{};
    MergeTable m_merges;
    std::unordered_map<std::string, int> m_idsByBytes; // only with ignoreMerges
    bool m_ignoreMerges = false;
    std::optional<int> m_unknown;
};

} // namespace marlek
