#include "platform/Codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

namespace {

// The system's own cp1251 converter, as an independent reference for the table.
QString IconvDecode(char byte, bool *ok)
{
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        *ok = false;
        return {};
    }
    char in[1] = {byte};
    char out[8] = {};
    char *pin = in;
    char *pout = out;
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    *ok = iconv(cd, &pin, &inLeft, &pout, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    return QString::fromUtf8(out, pout - out);
}

}  // namespace

TEST(Codepage, EveryByteMatchesSystemConverterAndRoundTrips)
{
    for (int b = 0; b < 256; ++b) {
        const QByteArray one(1, static_cast<char>(b));
        const QString decoded = FromCp1251(one);
        ASSERT_EQ(decoded.size(), 1) << b;
        bool ok = false;
        const QString ref = IconvDecode(static_cast<char>(b), &ok);
        if (b == 0x98) {
            EXPECT_EQ(decoded, QString(QChar(0xFFFD)));
            EXPECT_EQ(ToCp1251(decoded), QByteArray("?"));
            continue;
        }
        if (ok) {  // skip only if the system lacks the converter
            EXPECT_EQ(decoded, ref) << "byte " << b;
        }
        EXPECT_EQ(ToCp1251(decoded), one) << "byte " << b;
    }
}

TEST(Codepage, TextBothWays)
{
    const QString text = QStringLiteral("Заряд АКБ №1 ёЁ «x»");
    const QByteArray bytes = ToCp1251(text);
    EXPECT_EQ(bytes.size(), text.size());
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xC7);  // З
    EXPECT_EQ(static_cast<uint8_t>(bytes[10]), 0xB9);  // №
    EXPECT_EQ(FromCp1251(bytes), text);
    EXPECT_TRUE(FromCp1251(QByteArray()).isEmpty());
}

TEST(Codepage, UnmappableCharactersBecomeMissingOncePerCharacter)
{
    // A CJK character, an emoji outside the BMP (two UTF-16 units) and Greek.
    const QString text = QStringLiteral("a\u4E2D") + QString::fromUtf8("\xF0\x9F\x94\x8B") + QStringLiteral("\u03A9b");
    EXPECT_EQ(ToCp1251(text), QByteArray("a???b"));
    EXPECT_EQ(ToCp1251(text, '_'), QByteArray("a___b"));
    // A lone surrogate is one unmappable character.
    EXPECT_EQ(ToCp1251(QString(QChar(0xD800)) + "x"), QByteArray("?x"));
}
