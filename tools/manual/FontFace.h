#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// One face of an OpenType font file or collection, as its tables, and the two changes the manual
// needs before the face is embedded in a PDF.
class FontFace {
public:
    // The faces of a font file: one for a plain font, several for a collection (.ttc). Throws
    // std::runtime_error when the data is not a font.
    static QList<FontFace> read(const QByteArray& file);

    // The face's family name (name ID 1, in its Windows English record).
    QString family() const;
    // Its subfamily ("Regular", "Bold").
    QString subfamily() const;

    // A CJK font draws several characters with one glyph: the ideograph 用 and the Kangxi radical
    // ⽤, the katakana middle dot ・ and the Latin ·, the full-width slash ／ and the division slash
    // ∕. A PDF tells readers one character per glyph, and Qt takes the lowest code point, so the
    // text would copy and search as ⽤, · and ∕. This keeps one character per glyph: ideographs
    // before CJK punctuation and full-width forms, those before everything else, radicals last.
    void keepOneCharacterPerGlyph();

    // Takes characters out of the character map, so that text falls back to another font for them.
    // CJK fonts draw punctuation such as · … — “ ” full-width, which spreads English text apart.
    void removeCharacters(const QList<char32_t>& characters);

    // Glyph substitutions (GSUB) draw a character with a glyph the character map does not lead to:
    // Noto Sans CJK, for one, swaps its digits for proportional ones in Latin text. A PDF reader
    // learns a glyph's character from the character map alone, so such a glyph copies as nothing.
    // Without the substitutions every glyph is the character map's own.
    void dropGlyphSubstitutions();

    // Gives the face a family name of its own, so that it cannot be confused with the unchanged
    // font installed on the system.
    void rename(const QString& family);

    // The face as a standalone OpenType font.
    QByteArray toFile() const;

private:
    struct Table {
        quint32 tag = 0;
        QByteArray data;
    };
    QByteArray table(const char* tag) const;
    void setTable(const char* tag, QByteArray data);
    void removeTable(const char* tag);
    QString name(quint16 nameID) const;
    // The full Unicode character map (code point -> glyph), and its replacement.
    QMap<quint32, quint32> characterMap() const;
    void setCharacterMap(const QMap<quint32, quint32>& glyphs);

    quint32 m_version = 0;
    QList<Table> m_tables;
};
