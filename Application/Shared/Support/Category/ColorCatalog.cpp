#include "ColorCatalog.h"

#include <QRandomGenerator>

#include <limits>

namespace
{
// The catalog's decimal components are single-precision constants widened to
// double; n/255 components are double quotients.
QColor rgb(float r, float g, float b, float a = 1.0f)
{
    return QColor::fromRgbF(r, g, b, a);
}

QColor rgb255(double r, double g, double b)
{
    return QColor::fromRgbF(static_cast<float>(r / 255.0), static_cast<float>(g / 255.0),
                            static_cast<float>(b / 255.0), 1.0f);
}

QColor white(double level, double alpha)
{
    return QColor::fromRgbF(static_cast<float>(level), static_cast<float>(level), static_cast<float>(level),
                            static_cast<float>(alpha));
}
} // namespace

namespace ColorCatalog
{
QColor alterRedDotColor() { return rgb(0.984f, 0.345f, 0.345f); }
QColor dialPadKeyClickBgColor() { return rgb(0, 0, 0, 0.2f); }
QColor dialPadBgColor() { return rgb(0.973f, 0.984f, 0.984f); }
QColor defaultBorderColor() { return white(0, 0.25); }
QColor highLightGreenColor() { return rgb(0.302f, 0.722f, 0.678f); }
QColor leftViewBgColor() { return rgb(0.906f, 0.941f, 0.941f); }
QColor mainViewBgColor() { return rgb(0.314f, 0.439f, 0.482f); }
QColor maskViewBgColor() { return rgb(0, 0, 0, 0.5f); }
QColor rightViewBgColor() { return rgb(0.973f, 0.984f, 0.984f); }
QColor searchBoxBgColor() { return rgb(0.949f, 0.98f, 0.98f); }
QColor sectionViewBgColor() { return rgb(223.0f / 255.0f, 231.0f / 255.0f, 233.0f / 255.0f); }
QColor sideBarBgColor() { return ColorCommon::colorFromHexString(QStringLiteral("#029b9c")); }
QColor topViewBgColor() { return rgb(0.941f, 0.964f, 0.98f); }
QColor textFieldBorderNorColor() { return rgb(0.803f, 0.803f, 0.803f); }
QColor textFieldBorderHlColor() { return rgb(0.333f, 0.521f, 0.635f); }
QColor gridCellBorderColor() { return rgb(0.901f, 0.901f, 0.901f); }
QColor gridHeadCellBGColor() { return rgb(0.952f, 0.952f, 0.952f); }
QColor grayBorderColor() { return ColorCommon::colorFromHexString(QStringLiteral("#cdcdcd")); }
QColor buttonBorderColor() { return rgb255(174, 174, 174); }
QColor blackTextColorZR() { return rgb255(58, 58, 58); }
QColor blackColorZR() { return rgb255(34, 34, 34); }
QColor greenColorZR() { return rgb255(66, 180, 154); }
QColor grayColorZR() { return rgb255(201, 201, 201); }
QColor grayLineColorZR() { return rgb255(178, 178, 178); }
QColor blueTitleColorZR() { return rgb255(0, 169, 240); }
QColor placeholderColorZR() { return white(192.0 / 255.0, 1.0); }
QColor loginGreenColor() { return rgb255(84, 181, 153); }
QColor loginHighLightGreenColor() { return rgb255(39, 162, 134); }
QColor loginDarkBuleColor() { return rgb255(41, 112, 192); }
QColor loginBuleColor() { return rgb255(58, 174, 240); }
QColor assisTantBackgroundColor() { return rgb255(216, 216, 216); }
QColor supportGreenColor() { return rgb255(69, 192, 95); }
QColor supportCloseButtonStayColor() { return rgb255(244, 20, 20); }
QColor supportCloseButtonHighLightColor() { return rgb255(200, 16, 16); }
QColor redErrorColor() { return rgb255(250, 77, 77); }
QColor secondaryTextColor()
{
    return ColorCommon::colorFromHexString(QStringLiteral("#888888"));
}
QColor errorTextColor()
{
    return ColorCommon::colorFromHexString(QStringLiteral("#e5484d"));
}
QColor promptTextColor()
{
    return ColorCommon::colorFromHexString(QStringLiteral("#e04040"));
}
QColor pageTitleColor()
{
    return ColorCommon::colorFromHexString(QStringLiteral("#2c3e50"));
}
QColor fieldBorderColor()
{
    return ColorCommon::colorFromHexString(QStringLiteral("#c8cdd3"));
}
QColor disabledTextColor()
{
    return ColorCommon::colorFromHexString(QStringLiteral("#a0a4a8"));
}
QColor disabledFieldBgColor()
{
    return ColorCommon::colorFromHexString(QStringLiteral("#f3f4f5"));
}
QColor actionGreenColor()
{
    return ColorCommon::colorFromHexString(QStringLiteral("#03b58a"));
}
QColor actionGreenPressedColor()
{
    return ColorCommon::colorFromHexString(QStringLiteral("#029170"));
}
QColor greenPressedColor()
{
    return ColorCommon::colorFromHexString(QStringLiteral("#0e8d6e"));
}
QColor okGreenColor()
{
    return ColorCommon::colorFromHexString(QStringLiteral("#039e79"));
}
QColor dimmingMaskColor()
{
    return QColor(0, 0, 0, 90);
}
QColor panelEdgeColor()
{
    return QColor(0, 0, 0, 40);
}
QColor faintLineColor()
{
    return QColor(0, 0, 0, 26);
}
QColor selectedRowColor()
{
    return QColor(0, 0, 0, 38);
}
QColor hoverRowColor()
{
    return QColor(0, 0, 0, 13);
}
QColor rowSeparatorColor()
{
    return QColor(0, 0, 0, 30);
}
QColor cancelButtonColor()
{
    return ColorCommon::colorFromHexString(QStringLiteral("#b5b5b5"));
}
QColor cancelButtonHoverColor()
{
    return ColorCommon::colorFromHexString(QStringLiteral("#a0a0a0"));
}
QColor cancelButtonPressedColor()
{
    return ColorCommon::colorFromHexString(QStringLiteral("#8a8a8a"));
}
QColor closeCrossColor()
{
    return ColorCommon::colorFromHexString(QStringLiteral("#9a9a9a"));
}
QColor closeCrossHoverColor()
{
    return ColorCommon::colorFromHexString(QStringLiteral("#666666"));
}
} // namespace ColorCatalog

namespace FontColor
{
QColor titleColor() { return ColorCommon::colorFromHexString(QStringLiteral("#4d4d4d")); }
QColor gridTextColor() { return ColorCommon::colorFromHexString(QStringLiteral("#4c4c4c")); }
QColor subTitleColor() { return ColorCommon::colorFromHexString(QStringLiteral("#999999")); }
QColor titleHlColor() { return ColorCommon::colorFromHexString(QStringLiteral("#4db8ad")); }
QColor dialPadNumberFontColor() { return ColorCommon::colorFromHexString(QStringLiteral("#656565")); }
QColor dialPadKeyFontColor() { return ColorCommon::colorFromHexString(QStringLiteral("#b3b3b3")); }
QColor contactInfoTitleColor() { return ColorCommon::colorFromHexString(QStringLiteral("#666666")); }
QColor contactInfoContentColor() { return ColorCommon::colorFromHexString(QStringLiteral("#666666")); }
QColor contactInputPromptColor() { return ColorCommon::colorFromHexString(QStringLiteral("#fc3e39")); }
} // namespace FontColor

namespace ColorCommon
{
quint32 scanHexColorValue(const QString& text)
{
    // Skip the first character, then scan as a hexadecimal scanner does:
    // leading blanks, an optional "0x", digits; saturate on overflow.
    qsizetype i = 1;
    const qsizetype n = text.size();
    while (i < n && text.at(i).isSpace())
        ++i;
    if (i + 1 < n && text.at(i) == u'0' && (text.at(i + 1) == u'x' || text.at(i + 1) == u'X'))
        i += 2;
    quint64 value = 0;
    for (; i < n; ++i)
    {
        const char16_t c = text.at(i).unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            break;
        value = value * 16 + static_cast<quint64>(digit);
        if (value > std::numeric_limits<quint32>::max())
            value = std::numeric_limits<quint32>::max() + quint64{1}; // stays saturated
    }
    return value > std::numeric_limits<quint32>::max() ? std::numeric_limits<quint32>::max()
                                                       : static_cast<quint32>(value);
}

QColor colorFromHexString(const QString& text, double alpha)
{
    const quint32 v = scanHexColorValue(text);
    return QColor::fromRgbF(static_cast<float>(((v >> 16) & 0xff) / 255.0),
                            static_cast<float>(((v >> 8) & 0xff) / 255.0), static_cast<float>((v & 0xff) / 255.0),
                            static_cast<float>(alpha));
}

QColor colorFromHexString(const QString& text)
{
    return colorFromHexString(text, 1.0);
}

QColor colorFromRandomDraws(quint32 hueDraw, quint32 saturationDraw, quint32 brightnessDraw)
{
    const double hue = (hueDraw % 256) / 256.0;
    const double saturation = (saturationDraw % 128) / 256.0;
    const double brightness = (brightnessDraw % 128) / 256.0 + 0.5;
    return QColor::fromHsvF(static_cast<float>(hue), static_cast<float>(saturation), static_cast<float>(brightness),
                            1.0f);
}

QColor randomColor()
{
    QRandomGenerator* g = QRandomGenerator::global();
    const quint32 h = g->generate();
    const quint32 s = g->generate();
    const quint32 b = g->generate();
    return colorFromRandomDraws(h, s, b);
}
} // namespace ColorCommon
