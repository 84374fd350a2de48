#pragma once
// The named colours every page takes instead of naming them inline: the
// background, border and accent colours, the text colours, and the parser of
// "#rrggbb" texts. Every call returns a new colour. Main thread only.
#include <QColor>
#include <QString>

// Background, border and accent colours.
namespace ColorCatalog
{
QColor alterRedDotColor();
QColor dialPadKeyClickBgColor();
QColor dialPadBgColor();
QColor defaultBorderColor();
QColor highLightGreenColor();
QColor leftViewBgColor();
QColor mainViewBgColor();
QColor maskViewBgColor();
QColor rightViewBgColor();
QColor searchBoxBgColor();
QColor sectionViewBgColor();
QColor sideBarBgColor();
QColor topViewBgColor();
QColor textFieldBorderNorColor();
QColor textFieldBorderHlColor();
QColor gridCellBorderColor();
QColor gridHeadCellBGColor();
QColor grayBorderColor();
QColor buttonBorderColor();
QColor blackTextColorZR();
QColor blackColorZR();
QColor greenColorZR();
QColor grayColorZR();
QColor grayLineColorZR();
QColor blueTitleColorZR();
QColor placeholderColorZR();
QColor loginGreenColor();
QColor loginHighLightGreenColor();
QColor loginDarkBuleColor();
QColor loginBuleColor();
QColor assisTantBackgroundColor();
QColor supportGreenColor();
QColor supportCloseButtonStayColor();
QColor supportCloseButtonHighLightColor();
QColor redErrorColor();
// The pages' text, frame and button colours (the theme's style sheet names them).
QColor secondaryTextColor();
QColor errorTextColor();
QColor promptTextColor();
QColor pageTitleColor();
QColor fieldBorderColor();
QColor disabledTextColor();
QColor disabledFieldBgColor();
QColor actionGreenColor();
QColor actionGreenPressedColor();
QColor greenPressedColor();
QColor okGreenColor();
// Translucent black: a dimmed page under a dialog, a panel's edge, a faint
// line, a chosen row's tint, a row under the pointer, a row's separator.
QColor dimmingMaskColor();
QColor panelEdgeColor();
QColor faintLineColor();
QColor selectedRowColor();
QColor hoverRowColor();
QColor rowSeparatorColor();
// A dialog's cancel button (normal, under the pointer, pressed) and close cross.
QColor cancelButtonColor();
QColor cancelButtonHoverColor();
QColor cancelButtonPressedColor();
QColor closeCrossColor();
QColor closeCrossHoverColor();
} // namespace ColorCatalog

// Text colours.
namespace FontColor
{
QColor titleColor();
QColor gridTextColor();
QColor subTitleColor();
QColor titleHlColor();
QColor dialPadNumberFontColor();
QColor dialPadKeyFontColor();
QColor contactInfoTitleColor();
QColor contactInfoContentColor();
QColor contactInputPromptColor();
} // namespace FontColor

namespace ColorCommon
{
// The first character is skipped whatever it is (normally "#"); the rest is
// scanned as one hexadecimal number (leading blanks and a "0x" allowed, a
// value beyond 32 bits saturates) of which the lowest 24 bits are red, green
// and blue. Never fails: no digits give black.
QColor colorFromHexString(const QString& text);
QColor colorFromHexString(const QString& text, double alpha);

// The 32-bit value colorFromHexString reads from the text (exposed for tests
// and for callers that keep colours as numbers).
quint32 scanHexColorValue(const QString& text);

// An opaque colour of random hue, a saturation below 0.5 and a brightness of
// at least 0.5 (light, soft colours for placeholders).
QColor randomColor();
// The same from three given 32-bit draws, in the order hue, saturation, brightness.
QColor colorFromRandomDraws(quint32 hueDraw, quint32 saturationDraw, quint32 brightnessDraw);
} // namespace ColorCommon
