/*
 * Reads an OpenType font or collection into one list of raw tables per face, edits the character
 * map and name tables, and writes a face back out as a standalone font. read copies each face's
 * tables out of the file. characterMap decodes the format 12 subtable into a code point to glyph
 * map, which the editing methods change and setCharacterMap re-encodes. toFile lays the tables out
 * again in tag order with fresh checksums, so edits need no offset bookkeeping before then.
 */
#include "FontFace.h"

#include <QHash>
#include <QMap>
#include <algorithm>
#include <stdexcept>

namespace {

// Packs four chars big-endian, the same way Reader::u32 reads a tag from a table record, so "head"
// compares equal to the tag read from the file.
quint32 tagOf(const char* tag) {
    return quint32(quint8(tag[0])) << 24 | quint32(quint8(tag[1])) << 16 | quint32(quint8(tag[2])) << 8 |
           quint32(quint8(tag[3]));
}

// Big-endian reads that fail loudly past the end of the data.
struct Reader {
    const QByteArray& data;

    // Assembles the bytes most significant first; bytes is 2 or 4 here, so the value fits. A read
    // reaching past the data's end throws, which turns a truncated table or an offset beyond it
    // into a std::runtime_error.
    quint32 u(qsizetype offset, int bytes) const {
        if (offset < 0 || offset + bytes > data.size())
            throw std::runtime_error("font data ends early");
        quint32 value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | quint8(data[offset + i]);
        return value;
    }
    quint16 u16(qsizetype offset) const { return quint16(u(offset, 2)); }
    quint32 u32(qsizetype offset) const { return u(offset, 4); }
};

void put16(QByteArray& out, quint32 value) {
    out.append(char(value >> 8 & 0xff));
    out.append(char(value & 0xff));
}

void put32(QByteArray& out, quint32 value) {
    put16(out, value >> 16);
    put16(out, value & 0xffff);
}

void set32(QByteArray& out, qsizetype offset, quint32 value) {
    for (int i = 0; i < 4; ++i)
        out[offset + i] = char(value >> (24 - 8 * i) & 0xff);
}

// The OpenType table checksum: the sum of the big-endian 32-bit words, wrapping modulo 2^32. A
// copy is first zero-padded to a multiple of four, so 5 bytes become 8 and the last partial word
// counts as it will once padded in the file.
quint32 checksum(const QByteArray& data) {
    QByteArray padded = data;
    padded.append(QByteArray((4 - padded.size() % 4) % 4, '\0'));
    const Reader reader{padded};
    quint32 sum = 0;
    for (qsizetype i = 0; i < padded.size(); i += 4)
        sum += reader.u32(i);
    return sum;
}

// Which of the characters that share a glyph a PDF should name for it: CJK text first.
int preference(quint32 codePoint) {
    // Higher wins: U+7528, an ideograph, scores 3; U+30FB in the kana block scores 2; U+00B7
    // scores 1; U+2F64 among the radicals scores 0.
    const auto within = [codePoint](quint32 first, quint32 last) {
        return codePoint >= first && codePoint <= last;
    };
    if (within(0x3400, 0x4dbf) || within(0x4e00, 0x9fff) || within(0x20000, 0x3ffff))
        return 3; // ideographs
    if (within(0x3000, 0x30ff) || within(0xff00, 0xffef))
        return 2; // CJK punctuation, kana, full-width forms
    if (within(0x2e80, 0x2fdf))
        return 0; // radicals
    return 1;
}

QByteArray utf16BigEndian(const QString& text) {
    QByteArray out;
    for (const QChar c : text)
        put16(out, c.unicode());
    return out;
}

// The Windows platform, Unicode BMP encoding, US English: the record every reader looks for.
constexpr quint16 kWindows = 3;
constexpr quint16 kUnicodeBmp = 1;
constexpr quint16 kEnglishUs = 0x409;

} // namespace

// A collection starts with "ttcf", has the face count at byte 8 and one offset-table position per
// face from byte 12; a plain font is one face at 0. Each offset table has the table count at +4
// and 16-byte records from +12: tag, checksum, start, length. The stored checksums are not read.
QList<FontFace> FontFace::read(const QByteArray& file) {
    const Reader reader{file};
    QList<qsizetype> offsets;
    if (file.startsWith("ttcf")) {
        const quint32 count = reader.u32(8);
        for (quint32 i = 0; i < count; ++i)
            offsets.append(reader.u32(12 + 4 * i));
    } else {
        offsets.append(0);
    }

    QList<FontFace> faces;
    for (const qsizetype offset : offsets) {
        FontFace face;
        face.m_version = reader.u32(offset);
        const quint16 tableCount = reader.u16(offset + 4);
        for (quint16 i = 0; i < tableCount; ++i) {
            const qsizetype record = offset + 12 + 16 * i;
            const quint32 start = reader.u32(record + 8);
            const quint32 length = reader.u32(record + 12);
            if (qsizetype(start) + length > file.size())
                throw std::runtime_error("a font table lies beyond the end of the file");
            // Each face gets its own copy of every table it lists, so a table shared by faces of a
            // collection is copied once per face and edited independently.
            face.m_tables.append(Table{reader.u32(record), file.mid(start, length)});
        }
        faces.append(face);
    }
    return faces;
}

// Returns a copy of the first table with the tag and throws if there is none, so name() and
// characterMap() fail with a message naming the table.
QByteArray FontFace::table(const char* tag) const {
    for (const Table& t : m_tables) {
        if (t.tag == tagOf(tag))
            return t.data;
    }
    throw std::runtime_error(std::string("the font has no ") + tag + " table");
}

void FontFace::setTable(const char* tag, QByteArray data) {
    for (Table& t : m_tables) {
        if (t.tag == tagOf(tag)) {
            t.data = std::move(data);
            return;
        }
    }
    m_tables.append(Table{tagOf(tag), std::move(data)});
}

void FontFace::removeTable(const char* tag) {
    m_tables.removeIf([tag = tagOf(tag)](const Table& t) { return t.tag == tag; });
}

// Only the Windows, Unicode BMP, US English record with the ID counts, the first one found.
// Records are 12 bytes from 6, ending with a byte length and an offset into the string storage,
// whose position is at 4. length/2 UTF-16 units are read, an odd last byte being skipped; no
// matching record gives an empty string.
QString FontFace::name(quint16 nameID) const {
    const QByteArray names = table("name");
    const Reader reader{names};
    const quint16 count = reader.u16(2);
    const quint16 strings = reader.u16(4);
    for (quint16 i = 0; i < count; ++i) {
        const qsizetype record = 6 + 12 * i;
        if (reader.u16(record) != kWindows || reader.u16(record + 2) != kUnicodeBmp ||
            reader.u16(record + 4) != kEnglishUs || reader.u16(record + 6) != nameID)
            continue;
        const quint16 length = reader.u16(record + 8);
        const quint16 offset = reader.u16(record + 10);
        QString text;
        for (quint16 j = 0; j + 1 < length; j += 2)
            text.append(QChar(reader.u16(strings + offset + j)));
        return text;
    }
    return {};
}

QString FontFace::family() const {
    return name(1);
}

QString FontFace::subfamily() const {
    return name(2);
}

QMap<quint32, quint32> FontFace::characterMap() const {
    const QByteArray cmap = table("cmap");
    const Reader reader{cmap};

    // The full-repertoire Unicode map (format 12) holds every mapping of the face.
    qsizetype subtable = -1;
    // Each encoding record is 8 bytes from 4: platform, encoding, subtable offset. Only platform 3
    // encoding 10 and Unicode platform encodings 4 and 6 qualify, and the first of them whose
    // subtable has format 12 is used.
    const quint16 count = reader.u16(2);
    for (quint16 i = 0; i < count; ++i) {
        const qsizetype record = 4 + 8 * i;
        const quint16 platform = reader.u16(record);
        const quint16 encoding = reader.u16(record + 2);
        const qsizetype offset = reader.u32(record + 4);
        const bool fullUnicode =
            (platform == 3 && encoding == 10) || (platform == 0 && (encoding == 4 || encoding == 6));
        if (fullUnicode && reader.u16(offset) == 12) {
            subtable = offset;
            break;
        }
    }
    if (subtable < 0)
        throw std::runtime_error("the font has no full Unicode character map (format 12)");

    QMap<quint32, quint32> glyphs;
    // The format 12 header is 16 bytes with the group count at 12; each 12-byte group maps a run
    // of code points to consecutive glyphs, so (0x41, 0x43, 36) gives A, B, C glyphs 36, 37, 38.
    const quint32 groups = reader.u32(subtable + 12);
    for (quint32 i = 0; i < groups; ++i) {
        const qsizetype group = subtable + 16 + 12 * qsizetype(i);
        const quint32 first = reader.u32(group);
        const quint32 last = reader.u32(group + 4);
        const quint32 glyph = reader.u32(group + 8);
        // Capping last at the Unicode maximum also bounds the expansion below; a code point listed
        // by two groups keeps the later group's glyph.
        if (last < first || last > 0x10ffff)
            throw std::runtime_error("the font's character map is damaged");
        for (quint32 c = first; c <= last; ++c)
            glyphs.insert(c, glyph + (c - first));
    }
    return glyphs;
}

// Writes the map as a single format 12 subtable, replacing the whole cmap table, so every other
// subtable is dropped. {0x41→5, 0x42→6, 0x43→8} gives two groups, (0x41, 0x42, 5) and (0x43, 0x43,
// 8), because 8 is not 6 + 1; an empty map gives zero groups.
void FontFace::setCharacterMap(const QMap<quint32, quint32>& glyphs) {
    // Runs of consecutive characters on consecutive glyphs make one group each.
    QByteArray groupData;
    quint32 groupCount = 0;
    for (auto it = glyphs.cbegin(); it != glyphs.cend();) {
        const quint32 first = it.key();
        const quint32 glyph = it.value();
        quint32 last = first;
        ++it;
        while (it != glyphs.cend() && it.key() == last + 1 && it.value() == glyph + (it.key() - first)) {
            last = it.key();
            ++it;
        }
        put32(groupData, first);
        put32(groupData, last);
        put32(groupData, glyph);
        ++groupCount;
    }

    QByteArray out;
    put16(out, 0); // version
    put16(out, 2); // two encoding records, sharing one map
    // Both records point at offset 20, past the 4-byte header and two 8-byte records, where the
    // one subtable starts; both pass characterMap's full-Unicode test, so the table reads back.
    for (const auto& [platform, encoding] : {std::pair{0, 4}, std::pair{3, 10}}) {
        put16(out, platform);
        put16(out, encoding);
        put32(out, 4 + 8 * 2);
    }
    put16(out, 12); // format
    put16(out, 0);  // reserved
    put32(out, 16 + groupData.size());
    put32(out, 0); // language
    put32(out, groupCount);
    out.append(groupData);
    setTable("cmap", out);
}

// Keeps, for each glyph, the code point with the highest preference. Glyph 900 mapped from U+2F64
// and U+7528: U+2F64 comes first and is taken, then U+7528 scores 3 against 0 and replaces it, so
// only U+7528 → 900 remains.
void FontFace::keepOneCharacterPerGlyph() {
    QMap<quint32, quint32> glyphs = characterMap();
    QHash<quint32, quint32> chosen; // glyph -> the character kept for it
    for (auto it = glyphs.cbegin(); it != glyphs.cend(); ++it) {
        const auto found = chosen.constFind(it.value());
        // In code point order, so among equals the lowest stays.
        if (found == chosen.cend() || preference(it.key()) > preference(*found))
            chosen.insert(it.value(), it.key());
    }
    glyphs.removeIf([&](const auto& entry) { return chosen.value(entry.value()) != entry.key(); });
    setCharacterMap(glyphs);
}

void FontFace::removeCharacters(const QList<char32_t>& characters) {
    QMap<quint32, quint32> glyphs = characterMap();
    for (const char32_t c : characters)
        glyphs.remove(c);
    setCharacterMap(glyphs);
}

void FontFace::dropGlyphSubstitutions() {
    removeTable("GSUB");
}

// Rebuilds the name table from the Windows US English records alone; other platforms and languages
// are dropped. IDs 16, 17, 18, 21 and 22 are dropped, and 1, 3, 4 and 6 get new text: for "Vesk
// Manual Sans" in "Bold", 4 becomes "Vesk Manual Sans Bold" and 3 and 6 "VeskManualSans-Bold".
void FontFace::rename(const QString& family) {
    const QString style = subfamily().isEmpty() ? QStringLiteral("Regular") : subfamily();
    QString postScript = family + u'-' + style;
    postScript.remove(u' ');

    // The notices (copyright, licence, trademark...) travel with the font; every name that could
    // identify it as the original family is replaced.
    struct Record {
        quint16 nameID;
        QByteArray text;
    };
    QList<Record> records;
    const QByteArray names = table("name");
    const Reader reader{names};
    const quint16 count = reader.u16(2);
    const quint16 strings = reader.u16(4);
    const QList<quint16> replaced{1, 3, 4, 6, 16, 17, 18, 21, 22};
    for (quint16 i = 0; i < count; ++i) {
        const qsizetype record = 6 + 12 * i;
        const quint16 nameID = reader.u16(record + 6);
        if (reader.u16(record) != kWindows || reader.u16(record + 2) != kUnicodeBmp ||
            reader.u16(record + 4) != kEnglishUs || replaced.contains(nameID))
            continue;
        const quint16 length = reader.u16(record + 8);
        const quint16 offset = reader.u16(record + 10);
        if (qsizetype(strings) + offset + length > names.size())
            throw std::runtime_error("the font's name table is damaged");
        records.append(Record{nameID, names.mid(strings + offset, length)});
    }
    records.append(Record{1, utf16BigEndian(family)});
    records.append(Record{3, utf16BigEndian(postScript)});
    records.append(Record{4, utf16BigEndian(family + u' ' + style)});
    records.append(Record{6, utf16BigEndian(postScript)});
    // Every record shares platform, encoding and language, so sorting by name ID orders them
    // fully; the stable sort keeps duplicate IDs in their order.
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.nameID < b.nameID; });

    QByteArray out;
    put16(out, 0); // format
    put16(out, quint32(records.size()));
    put16(out, quint32(6 + 12 * records.size()));
    QByteArray text;
    for (const Record& record : records) {
        put16(out, kWindows);
        put16(out, kUnicodeBmp);
        put16(out, kEnglishUs);
        put16(out, record.nameID);
        put16(out, quint32(record.text.size()));
        put16(out, quint32(text.size()));
        text.append(record.text);
    }
    out.append(text);
    setTable("name", out);
}

// The search fields come from the largest power of two not above the table count: 13 tables give
// 8, selector 3, searchRange 128 and rangeShift 208 - 128 = 80. Offsets stay multiples of four
// because the header and records are, and each table is padded.
QByteArray FontFace::toFile() const {
    QList<Table> tables = m_tables;
    std::sort(tables.begin(), tables.end(), [](const Table& a, const Table& b) { return a.tag < b.tag; });
    const quint32 count = quint32(tables.size());
    quint32 power = 1;
    quint32 selector = 0;
    while (power * 2 <= count) {
        power *= 2;
        ++selector;
    }

    QByteArray out;
    put32(out, m_version);
    put16(out, count);
    put16(out, power * 16);
    put16(out, selector);
    put16(out, count * 16 - power * 16);
    const qsizetype directory = out.size();
    out.append(QByteArray(16 * count, '\0'));

    qsizetype headOffset = -1;
    for (quint32 i = 0; i < count; ++i) {
        QByteArray data = tables[i].data;
        if (tables[i].tag == tagOf("head")) {
            // The checksum adjustment at byte 8 of head is zeroed before head's own checksum is
            // taken, and where head lands in out is remembered.
            if (data.size() < 12)
                throw std::runtime_error("the font's head table is damaged");
            set32(data, 8, 0); // the whole-file checksum is filled in below
            headOffset = out.size();
        }
        const qsizetype record = directory + 16 * i;
        set32(out, record, tables[i].tag);
        set32(out, record + 4, checksum(data));
        set32(out, record + 8, quint32(out.size()));
        set32(out, record + 12, quint32(data.size()));
        out.append(data);
        out.append(QByteArray((4 - data.size() % 4) % 4, '\0'));
    }
    // With that field still zero, it is set to the OpenType constant minus the whole file's
    // checksum, so the file then sums to the constant; a face without head is left as written.
    if (headOffset >= 0)
        set32(out, headOffset + 8, 0xb1b0afba - checksum(out));
    return out;
}
