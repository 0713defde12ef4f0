// Large text: the font scale from GTK's Xft DPI setting, the widths that follow it, and the pinned-type
// rule that keeps text of the class "nimbet-pinned-type" from growing beyond a scale of 1.5.
#pragma once

#include <string>

namespace nimbet::ui {

// "gtk-xft-dpi" is in 1024ths of a dot per inch; 98304 is 96 dpi, a scale of 1.
inline constexpr double kXftDpiUnit = 98304.0;
inline constexpr double kPinnedScale = 1.5;

// The setting divided by 98304, or 1.0 when it is below 1 (unset).
double font_scale_from_dpi(int xft_dpi);
// The scale of the default GTK settings; 1.0 without them.
double current_font_scale();

// The base width-request times the scale, rounded to the nearest integer, halves away from zero.
int scaled_width(int base, double scale);

// The pinned-type rule for a scale: empty up to 1.5, else the font size that brings the text back to
// 1.5, written with a dot and four decimals whatever the locale.
std::string pinned_type_css(double scale);

// Loads the rule into the one provider of the process (created on first use for the default display
// at the application's priority); nothing without a display.
void apply_font_scale_css(double scale);
// The text last loaded into that provider.
const std::string& pinned_type_text();

}  // namespace nimbet::ui
