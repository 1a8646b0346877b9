// The launcher's named colours. Values with alpha below 255 are written premultiplied
// (as the look was designed); ImGui blends straight alpha, so `premultiplied()` converts
// them once at compile time. GUI thread.
#pragma once

#include <imgui.h>

#include <cstdint>

namespace kestrune::ui {

// Straight-alpha ImU32 from premultiplied 8-bit channels.
constexpr ImU32 premultiplied(int r, int g, int b, int a) {
  if (a <= 0) return 0;
  auto un = [a](int c) { return static_cast<ImU32>((c * 255 + a / 2) / a > 255 ? 255 : (c * 255 + a / 2) / a); };
  return (static_cast<ImU32>(a) << IM_COL32_A_SHIFT) | (un(b) << IM_COL32_B_SHIFT) | (un(g) << IM_COL32_G_SHIFT) |
         (un(r) << IM_COL32_R_SHIFT);
}
constexpr ImU32 opaque(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

inline constexpr ImU32 ColorText = opaque(237, 242, 255);
inline constexpr ImU32 ColorAccent = opaque(26, 217, 255);
inline constexpr ImU32 ColorSurface = opaque(22, 26, 42);
inline constexpr ImU32 ColorRaised = opaque(34, 40, 62);
inline constexpr ImU32 ColorEdge = premultiplied(59, 62, 74, 89);
inline constexpr ImU32 ColorSelection = premultiplied(8, 65, 77, 77);

// Colours the panels paint with.
inline constexpr ImU32 kBrightText = ColorText;
inline constexpr ImU32 kMutedText = opaque(168, 178, 212);
inline constexpr ImU32 kErrorRed = opaque(255, 104, 112);
inline constexpr ImU32 kMagenta = opaque(255, 46, 184);
inline constexpr ImU32 kOnlineGreen = opaque(72, 232, 150);
inline constexpr ImU32 kOfflineDot = premultiplied(67, 71, 85, 102);
inline constexpr ImU32 kBackground = opaque(8, 10, 18);
inline constexpr ImU32 kPanelFill = premultiplied(7, 8, 15, 209);
inline constexpr ImU32 kPrimaryFill = premultiplied(6, 48, 56, 56);
inline constexpr ImU32 kSecondaryFill = premultiplied(18, 21, 34, 209);
inline constexpr ImU32 kSecondaryStroke = premultiplied(59, 62, 74, 89);
inline constexpr ImU32 kHintText = premultiplied(101, 107, 127, 153);
inline constexpr ImU32 kRowHover = premultiplied(14, 15, 15, 15);
inline constexpr ImU32 kAccentLine = premultiplied(9, 76, 89, 89);
inline constexpr ImU32 kStripTrack = premultiplied(28, 29, 31, 31);
inline constexpr ImU32 kLeftShade = premultiplied(7, 9, 16, 230);

}  // namespace kestrune::ui
