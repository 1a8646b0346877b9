#include "style/fonts.h"

#include <imgui_internal.h>  // ImTextCharFromUtf8
#include <stb_image.h>

#include <bitset>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/log.h"
#include "platform/mapped_file.h"
#include "style/font_face.h"
#include "style/system_fonts.h"

extern const unsigned char kestrune_font_ttf[];
extern const std::size_t kestrune_font_ttf_size;
extern const unsigned char kestrune_key_art_jpg[];
extern const std::size_t kestrune_key_art_jpg_size;

namespace kestrune::ui {
namespace {

constexpr std::size_t kCodeSpace = 0x110000;
// Glyphs the atlas takes in, counting each size apart. A flood of distinct characters (a
// hostile release note) cannot grow it without bound; the window shows far fewer at once.
constexpr std::size_t kMaxGlyphs = 8000;

using CodeSet = std::bitset<kCodeSpace>;

// The toolkit's own fonts hold Latin-1 and the marks the window draws itself: it measures
// with them (a text field's own layout) but draws no text of the window.
const ImWchar kBaseRanges[] = {0x0020, 0x00FF, 0x2013, 0x2014, 0x2022, 0x2022, 0x2026, 0x2026, 0x25CF, 0x25CF, 0};
const ImWchar kWordmarkRanges[] = {0x0020, 0x007E, 0};
constexpr float kDisplaySize = 40.0f;

// A face and, for a system font, the file it is mapped from for the program's lifetime.
struct Loaded {
  FontFile file;
  MappedFile data;
  std::unique_ptr<FontFace> face;
};

// Which face draws which character, for the whole process: the answer does not change while
// the program runs, so each character is asked about once.
struct Registry {
  std::vector<std::unique_ptr<Loaded>> faces;  // [0] the embedded face
  CodeSet settled;
  std::unordered_map<char32_t, int> chosen;  // characters the embedded face lacks → their face
  Registry() {
    auto embedded = std::make_unique<Loaded>();
    embedded->face = FontFace::read(kestrune_font_ttf, kestrune_font_ttf_size, 0);
    faces.push_back(std::move(embedded));
  }
};
Registry& registry() {
  static Registry r;
  return r;
}

std::string code_point_name(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

// Finds faces for characters the embedded face lacks; returns those that none can draw.
std::vector<char32_t> find_stand_ins(const std::vector<char32_t>& lacking) {
  Registry& reg = registry();
  std::vector<char32_t> left;
  for (char32_t c : lacking) {
    bool found = false;
    for (std::size_t i = 1; i < reg.faces.size() && !found; ++i) {
      if (reg.faces[i]->face->has(c)) {
        reg.chosen[c] = static_cast<int>(i);
        found = true;
      }
    }
    if (!found) left.push_back(c);
  }
  if (left.empty()) return left;

  for (const FontFile& file : fallback_font_files(left)) {
    bool known = false;
    for (auto& f : reg.faces) known = known || (f->file == file && !file.path.empty());
    if (known) continue;
    auto mapped = MappedFile::open(file.path);
    if (!mapped) continue;
    auto f = std::make_unique<Loaded>();
    f->file = file;
    f->data = std::move(*mapped);
    f->face = FontFace::read(f->data.data(), f->data.size(), file.index);
    if (!f->face) continue;
    const int index = static_cast<int>(reg.faces.size());
    std::vector<char32_t> still;
    for (char32_t c : left) {
      if (f->face->has(c)) reg.chosen[c] = index;
      else still.push_back(c);
    }
    if (still.size() < left.size()) reg.faces.push_back(std::move(f));
    left = std::move(still);
    if (left.empty()) break;
  }
  return left;
}

struct Entry {
  GlyphBitmap bitmap;
  int rect = -1;  // the atlas's custom rectangle; -1 before the next build, or without ink
  bool built = false;
  AtlasGlyph placed;
};

// Per context: the glyphs live in the context's atlas.
struct Atlas {
  ImFont* sized[std::size(kFontSizes)] = {};
  ImFont* mono = nullptr;
  ImGuiContext* owner = nullptr;
  float scale = 1.0f;
  bool rescale = false;
  bool pending = false;  // glyphs asked for since the last build
  bool told_full = false;
  std::unordered_map<std::uint64_t, Entry> glyphs;
};
Atlas atlas;

// The raster em of a size in 1/16 pixels, part of a glyph's key.
std::uint64_t key_of(int face_index, std::uint32_t glyph, float em_px) {
  const auto q = static_cast<std::uint64_t>(std::lround(em_px * 16.0f)) & 0xFFFFFu;
  return (static_cast<std::uint64_t>(face_index) << 48) | (static_cast<std::uint64_t>(glyph & 0xFFFFFFu) << 20) | q;
}

// The toolkit copies the font data of every face it does not own, once per size. Told it
// owns the data it copies nothing, and told otherwise right after, it frees nothing:
// the data (the program's constant) outlives every atlas.
ImFont* add_face(const unsigned char* data, std::size_t size, float px, ImFontConfig cfg, const ImWchar* ranges) {
  ImFontAtlas& fonts = *ImGui::GetIO().Fonts;
  cfg.FontDataOwnedByAtlas = true;
  ImFont* f = fonts.AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(size), px, &cfg, ranges);
  fonts.ConfigData.back().FontDataOwnedByAtlas = false;
  return f;
}

void build_atlas() {
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas& fonts = *io.Fonts;
  fonts.Clear();
  const float scale = atlas.scale;
  for (std::size_t i = 0; i < std::size(kFontSizes); ++i) {
    const bool display = kFontSizes[i] >= kDisplaySize;
    ImFontConfig cfg;
    cfg.OversampleH = 1;
    cfg.OversampleV = 1;
    cfg.PixelSnapH = true;
    atlas.sized[i] = add_face(kestrune_font_ttf, kestrune_font_ttf_size, kFontSizes[i] * scale, cfg,
                              display ? kWordmarkRanges : kBaseRanges);
    atlas.sized[i]->Scale = 1.0f / scale;
  }
  ImFontConfig mono_cfg;
  mono_cfg.SizePixels = 13.0f * scale;
  atlas.mono = fonts.AddFontDefault(&mono_cfg);
  atlas.mono->Scale = 1.0f / scale;
  io.FontDefault = font(16.0f);

  for (auto& [key, e] : atlas.glyphs) {
    e.rect = e.bitmap.width > 0 && e.bitmap.height > 0 ? fonts.AddCustomRectRegular(e.bitmap.width, e.bitmap.height) : -1;
    e.built = true;
  }
  fonts.Build();
  unsigned char* px = nullptr;
  int tw = 0, th = 0;
  fonts.GetTexDataAsRGBA32(&px, &tw, &th);
  for (auto& [key, e] : atlas.glyphs) {
    e.placed.left = static_cast<float>(e.bitmap.left);
    e.placed.top = static_cast<float>(e.bitmap.top);
    e.placed.width = static_cast<float>(e.bitmap.width);
    e.placed.height = static_cast<float>(e.bitmap.height);
    e.placed.colour = e.bitmap.colour;
    if (e.rect < 0) continue;
    const ImFontAtlasCustomRect* r = fonts.GetCustomRectByIndex(e.rect);
    fonts.CalcCustomRectUV(r, &e.placed.uv0, &e.placed.uv1);
    for (int y = 0; y < r->Height; ++y) {
      unsigned char* row = px + (static_cast<std::size_t>(r->Y + y) * tw + r->X) * 4;
      for (int x = 0; x < r->Width; ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * r->Width + x;
        if (e.bitmap.colour) {
          std::memcpy(row + x * 4, &e.bitmap.rgba[at * 4], 4);
        } else {
          row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = 255;
          row[x * 4 + 3] = e.bitmap.alpha[at];
        }
      }
    }
  }
  atlas.pending = false;
}

// The glyphs of the base characters at every size, so a window of Latin text draws its
// first frame without waiting for a rebuild.
void prebake() {
  const FontFace& embedded = *registry().faces[0]->face;
  for (float size : kFontSizes) {
    const ImWchar* ranges = size >= kDisplaySize ? kWordmarkRanges : kBaseRanges;
    for (const ImWchar* r = ranges; r[0]; r += 2)
      for (unsigned c = r[0]; c <= r[1]; ++c)
        if (const std::uint32_t g = embedded.glyph(c)) atlas_glyph(0, g, size);
  }
}

float sane_scale(float s) { return s > 0.0f && std::isfinite(s) ? s : 1.0f; }

}  // namespace

void build_fonts(float raster_scale) {
  atlas = {};
  atlas.owner = ImGui::GetCurrentContext();
  atlas.scale = sane_scale(raster_scale);
  prebake();
  build_atlas();
}

void use_text(std::string_view utf8) {
  Registry& reg = registry();
  std::vector<char32_t> unsettled;
  const char* s = utf8.data();
  const char* end = s + utf8.size();
  while (s < end) {
    if (static_cast<unsigned char>(*s) < 0x80) {  // ASCII is the embedded face's
      ++s;
      continue;
    }
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, s, end);
    s += n > 0 ? n : 1;
    if (c >= kCodeSpace || reg.settled.test(c)) continue;
    reg.settled.set(c);
    if (!reg.faces[0]->face->has(c)) unsettled.push_back(static_cast<char32_t>(c));
  }
  if (unsettled.empty()) return;
  const std::vector<char32_t> none = find_stand_ins(unsettled);
  if (none.empty()) return;
  std::string names;
  for (std::size_t i = 0; i < none.size() && i < 8; ++i) names += " " + code_point_name(none[i]);
  if (none.size() > 8) names += " and " + std::to_string(none.size() - 8) + " more";
  log_line("no installed font can draw these characters:" + names);
}

void set_raster_scale(float raster_scale) {
  raster_scale = sane_scale(raster_scale);
  if (raster_scale == atlas.scale) return;
  atlas.scale = raster_scale;
  atlas.rescale = true;
}

float raster_scale() { return atlas.scale; }

bool fonts_need_rebuild() {
  return atlas.owner == ImGui::GetCurrentContext() && (atlas.rescale || atlas.pending);
}

bool rebuild_fonts_if_needed() {
  if (!fonts_need_rebuild()) return false;
  if (atlas.rescale) {
    // The glyphs met so far are asked for again at the new scale by the frames that draw them.
    atlas.glyphs.clear();
    atlas.rescale = false;
    prebake();
  }
  build_atlas();
  return true;
}

GlyphSource glyph_source(char32_t c) {
  const Registry& reg = registry();
  if (reg.faces[0]->face->has(c)) return {GlyphSource::Kind::Embedded, {}};
  if (const auto it = reg.chosen.find(c); it != reg.chosen.end())
    return {GlyphSource::Kind::System, reg.faces[static_cast<std::size_t>(it->second)]->file.path};
  return {};
}

const FontFace& face(int index) { return *registry().faces.at(static_cast<std::size_t>(index))->face; }

int face_for(char32_t c) {
  const Registry& reg = registry();
  if (reg.faces[0]->face->has(c)) return 0;
  const auto it = reg.chosen.find(c);
  return it == reg.chosen.end() ? -1 : it->second;
}

float em_points(float size) {
  const FontFace& f = face(0);
  return size * static_cast<float>(f.units_per_em()) / static_cast<float>(f.ascender() - f.descender());
}

float ascent_points(float size) {
  const FontFace& f = face(0);
  return size * static_cast<float>(f.ascender()) / static_cast<float>(f.ascender() - f.descender());
}

const AtlasGlyph* atlas_glyph(int face_index, std::uint32_t glyph, float size) {
  const float em_px = em_points(size) * atlas.scale;
  const std::uint64_t key = key_of(face_index, glyph, em_px);
  auto it = atlas.glyphs.find(key);
  if (it == atlas.glyphs.end()) {
    if (atlas.glyphs.size() >= kMaxGlyphs) {
      if (!atlas.told_full) log_line("the font atlas is full; further new glyphs are not drawn");
      atlas.told_full = true;
      return nullptr;
    }
    Entry e;
    e.bitmap = face(face_index).raster(glyph, em_px);
    atlas.glyphs.emplace(key, std::move(e));
    atlas.pending = true;
    return nullptr;
  }
  return it->second.built ? &it->second.placed : nullptr;
}

const AtlasGlyph* find_atlas_glyph(int face_index, std::uint32_t glyph, float size) {
  const auto it = atlas.glyphs.find(key_of(face_index, glyph, em_points(size) * atlas.scale));
  return it != atlas.glyphs.end() && it->second.built ? &it->second.placed : nullptr;
}

std::size_t atlas_glyph_count() { return atlas.glyphs.size(); }

ImFont* font(float size) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < std::size(kFontSizes); ++i)
    if (std::fabs(kFontSizes[i] - size) < std::fabs(kFontSizes[best] - size)) best = i;
  return atlas.sized[best] ? atlas.sized[best] : ImGui::GetFont();
}

ImFont* mono_font() { return atlas.mono ? atlas.mono : ImGui::GetFont(); }

Image decode_key_art() {
  Image img;
  int channels = 0;
  unsigned char* px = stbi_load_from_memory(kestrune_key_art_jpg, static_cast<int>(kestrune_key_art_jpg_size),
                                            &img.width, &img.height, &channels, 4);
  if (px) {
    img.rgba.assign(px, px + static_cast<std::size_t>(img.width) * img.height * 4);
    stbi_image_free(px);
  }
  return img;
}

}  // namespace kestrune::ui
