#include "style/text_layout.h"

#include <fribidi.h>
#include <hb.h>
#include <imgui_internal.h>  // ImTextCharFromUtf8

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "style/font_face.h"
#include "style/fonts.h"

namespace kestrune::ui {
namespace {

constexpr std::size_t kMaxCached = 1024;
constexpr char32_t kReplacement = 0xFFFD;

struct CodePoints {
  std::vector<FriBidiChar> c;
  std::vector<std::uint32_t> at;  // byte offset of each
};

CodePoints decode(std::string_view text) {
  CodePoints out;
  const char* s = text.data();
  const char* end = s + text.size();
  while (s < end) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, s, end);
    out.at.push_back(static_cast<std::uint32_t>(s - text.data()));
    out.c.push_back(c == 0 ? kReplacement : (c == '\n' || c == '\t' ? ' ' : c));
    s += n > 0 ? n : 1;
  }
  return out;
}

bool follows_its_base(hb_unicode_funcs_t* u, char32_t c) {
  switch (hb_unicode_general_category(u, c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_FORMAT:  // joiners, tags
      return true;
    default:
      break;
  }
  return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0100 && c <= 0xE01EF);
}

struct Run {
  std::size_t begin, end;  // code point indices
  int face;
  FriBidiLevel level;
  hb_script_t script;
};

// Scripts whose letters connect (cursive joins, a head stroke): spacing them out would
// break each word apart, so their runs take no extra letter spacing.
bool letters_connect(hb_script_t sc) {
  switch (sc) {
    case HB_SCRIPT_ARABIC:
    case HB_SCRIPT_SYRIAC:
    case HB_SCRIPT_NKO:
    case HB_SCRIPT_MONGOLIAN:
    case HB_SCRIPT_MANDAIC:
    case HB_SCRIPT_ADLAM:
    case HB_SCRIPT_DEVANAGARI:
    case HB_SCRIPT_BENGALI:
    case HB_SCRIPT_GURMUKHI:
      return true;
    default:
      return false;
  }
}

std::string key_of(std::string_view text, float size, float spacing) {
  std::string key(text);
  key.push_back('\0');
  const float parts[3] = {size, spacing, raster_scale()};
  key.append(reinterpret_cast<const char*>(parts), sizeof parts);
  return key;
}

ShapedLine shape_uncached(std::string_view text, float size, float spacing) {
  ShapedLine line;
  line.size = size;
  const CodePoints cp = decode(text);
  const std::size_t n = cp.c.size();
  if (n == 0) return line;
  use_text(text);

  // Directions.
  std::vector<FriBidiCharType> types(n);
  std::vector<FriBidiBracketType> brackets(n);
  std::vector<FriBidiLevel> levels(n, 0);
  fribidi_get_bidi_types(cp.c.data(), static_cast<FriBidiStrIndex>(n), types.data());
  fribidi_get_bracket_types(cp.c.data(), static_cast<FriBidiStrIndex>(n), types.data(), brackets.data());
  FriBidiParType base = FRIBIDI_PAR_ON;
  if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), static_cast<FriBidiStrIndex>(n), &base,
                                           levels.data()))
    std::fill(levels.begin(), levels.end(), 0);
  line.rtl = FRIBIDI_IS_RTL(base);

  // Faces and scripts.
  hb_unicode_funcs_t* u = hb_unicode_funcs_get_default();
  std::vector<int> faces(n);
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = cp.c[i];
    const hb_script_t sc = hb_unicode_script(u, c);
    const bool neutral = sc == HB_SCRIPT_COMMON || sc == HB_SCRIPT_INHERITED;
    if (i > 0 && faces[i - 1] >= 0 && (follows_its_base(u, c) || (neutral && face(faces[i - 1]).has(c))))
      faces[i] = faces[i - 1];
    else
      faces[i] = face_for(c);
  }
  std::vector<Run> runs;
  for (std::size_t i = 0; i < n; ++i) {
    hb_script_t sc = hb_unicode_script(u, cp.c[i]);
    const bool neutral = sc == HB_SCRIPT_COMMON || sc == HB_SCRIPT_INHERITED || sc == HB_SCRIPT_UNKNOWN;
    if (!runs.empty()) {
      Run& r = runs.back();
      const bool same_script = neutral || r.script == HB_SCRIPT_COMMON || r.script == sc;
      if (r.face == faces[i] && r.level == levels[i] && same_script) {
        if (r.script == HB_SCRIPT_COMMON && !neutral) r.script = sc;
        r.end = i + 1;
        continue;
      }
    }
    runs.push_back({i, i + 1, faces[i], levels[i], neutral ? HB_SCRIPT_COMMON : sc});
  }

  // Visual order of the runs: from the highest level down to the lowest odd one, every
  // stretch of runs at that level or above is reversed.
  FriBidiLevel top = 0, lowest_odd = 255;
  for (const Run& r : runs) {
    top = std::max(top, r.level);
    if (r.level % 2) lowest_odd = std::min(lowest_odd, r.level);
  }
  std::vector<std::size_t> order(runs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (int lev = top; lev >= lowest_odd && lev > 0; --lev) {
    for (std::size_t i = 0; i < order.size();) {
      if (runs[order[i]].level < lev) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < order.size() && runs[order[j]].level >= lev) ++j;
      std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }

  const float scale = raster_scale();
  const float em_px = em_points(size) * scale;
  const float baseline_px = std::round(ascent_points(size) * scale);
  const float spacing_px = spacing * scale;
  float pen = 0.0f;  // raster pixels
  std::vector<std::pair<float, float>> spans;  // each glyph's pen before and after it, points
  hb_buffer_t* buf = hb_buffer_create();
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Run& r = runs[order[k]];
    const bool rtl = r.level % 2 != 0;
    const float run_spacing_px = letters_connect(r.script) ? 0.0f : spacing_px;
    const std::uint32_t byte_begin = cp.at[r.begin];
    const std::uint32_t byte_end = r.end < n ? cp.at[r.end] : static_cast<std::uint32_t>(text.size());
    auto place = [&](int face_index, std::uint32_t glyph, float adv_px, float dx_px, float dy_px, std::uint32_t cluster,
                     bool last_of_cluster) {
      PlacedGlyph g;
      g.face = face_index;
      g.glyph = glyph;
      g.x = std::round(pen + dx_px) / scale;
      g.y = std::round(baseline_px - dy_px) / scale;
      g.advance = adv_px / scale;
      g.cluster = cluster;
      g.rtl = rtl;
      line.glyphs.push_back(g);
      const float before = std::round(pen) / scale;
      pen += adv_px;
      spans.emplace_back(before, std::round(pen) / scale);
      if (last_of_cluster) pen += run_spacing_px;
    };
    if (r.face < 0) {
      // Nothing can draw these: one box per character, in the run's direction.
      for (std::size_t j = 0; j < r.end - r.begin; ++j) {
        const std::size_t i = rtl ? r.end - 1 - j : r.begin + j;
        place(-1, 0, em_px * 0.6f, 0.0f, 0.0f, cp.at[i], true);
      }
      continue;
    }
    const FontFace& f = face(r.face);
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), byte_begin,
                       static_cast<int>(byte_end - byte_begin));
    hb_buffer_set_direction(buf, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, r.script == HB_SCRIPT_COMMON ? HB_SCRIPT_LATIN : r.script);
    hb_buffer_set_language(buf, hb_language_get_default());
    hb_shape(f.shaper(), buf, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
    const float unit = em_px / static_cast<float>(f.units_per_em());
    for (unsigned i = 0; i < count; ++i) {
      const bool last = i + 1 == count || info[i + 1].cluster != info[i].cluster;
      place(r.face, info[i].codepoint, static_cast<float>(pos[i].x_advance) * unit,
            static_cast<float>(pos[i].x_offset) * unit, static_cast<float>(pos[i].y_offset) * unit, info[i].cluster,
            last);
    }
  }
  hb_buffer_destroy(buf);
  line.width = pen / scale;

  // Clusters in logical order, each over the span of its glyphs.
  std::vector<TextCluster> cl;
  for (std::size_t i = 0; i < line.glyphs.size(); ++i) {
    const PlacedGlyph& g = line.glyphs[i];
    auto it = std::find_if(cl.begin(), cl.end(), [&](const TextCluster& c) { return c.begin == g.cluster; });
    const float x0 = spans[i].first, x1 = spans[i].second;
    if (it == cl.end()) {
      cl.push_back({g.cluster, 0, x0, x1, g.rtl});
    } else {
      it->x0 = std::min(it->x0, x0);
      it->x1 = std::max(it->x1, x1);
    }
  }
  std::sort(cl.begin(), cl.end(), [](const TextCluster& a, const TextCluster& b) { return a.begin < b.begin; });
  for (std::size_t i = 0; i < cl.size(); ++i)
    cl[i].end = i + 1 < cl.size() ? cl[i + 1].begin : static_cast<std::uint32_t>(text.size());
  line.clusters = std::move(cl);
  return line;
}

struct Cache {
  ImGuiContext* owner = nullptr;
  std::unordered_map<std::string, ShapedLine> lines;
};
Cache cache;

bool recording = false;
std::vector<DrawnGlyph> drawn;

}  // namespace

void set_glyph_recording(bool on) {
  recording = on;
  drawn.clear();
}
void clear_drawn_glyphs() { drawn.clear(); }
const std::vector<DrawnGlyph>& drawn_glyphs() { return drawn; }

const ShapedLine& shape_line(std::string_view text, float size, float spacing) {
  if (cache.owner != ImGui::GetCurrentContext() || cache.lines.size() >= kMaxCached) {
    cache.lines.clear();
    cache.owner = ImGui::GetCurrentContext();
  }
  std::string key = key_of(text, size, spacing);
  auto it = cache.lines.find(key);
  if (it == cache.lines.end()) it = cache.lines.emplace(std::move(key), shape_uncached(text, size, spacing)).first;
  return it->second;
}

float text_width(std::string_view text, float size, float spacing) { return shape_line(text, size, spacing).width; }

void draw_line(ImDrawList* dl, ImVec2 pos, const ShapedLine& line, ImU32 color) {
  if (line.glyphs.empty() || (color & IM_COL32_A_MASK) == 0) return;
  const float s = raster_scale();
  const ImVec2 o(std::round(pos.x * s) / s, std::round(pos.y * s) / s);
  const ImU32 white = (color & IM_COL32_A_MASK) | IM_COL32(255, 255, 255, 0);
  dl->PushTextureID(ImGui::GetIO().Fonts->TexID);
  for (const PlacedGlyph& g : line.glyphs) {
    if (recording) drawn.push_back({g.face, g.glyph, ImVec2(o.x + g.x, o.y + g.y), line.size, color});
    if (g.face < 0) {
      // A visible box where no font has a glyph, never a question mark.
      const float em = em_points(line.size);
      const ImVec2 a(o.x + g.x + em * 0.08f, o.y + g.y - em * 0.62f), b(o.x + g.x + g.advance - em * 0.08f, o.y + g.y);
      dl->AddRect(a, b, color, 0.0f, 0, 1.0f);
      continue;
    }
    const AtlasGlyph* a = atlas_glyph(g.face, g.glyph, line.size);
    if (!a || a->width <= 0) continue;
    const ImVec2 p0(o.x + g.x + a->left / s, o.y + g.y + a->top / s);
    const ImVec2 p1(p0.x + a->width / s, p0.y + a->height / s);
    dl->PrimReserve(6, 4);
    dl->PrimRectUV(p0, p1, a->uv0, a->uv1, a->colour ? white : color);
  }
  dl->PopTextureID();
}

std::string truncate_to_width(std::string_view text, float size, float max_width, float spacing) {
  const ShapedLine& whole = shape_line(text, size, spacing);
  if (whole.width <= max_width) return std::string(text);
  static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  const float room = max_width - text_width(kEllipsis, size, spacing);
  // Clusters in logical order, as long as they fit.
  float w = 0.0f;
  std::uint32_t keep = 0;
  for (const TextCluster& c : whole.clusters) {
    const float adv = (c.x1 - c.x0) + spacing;
    if (w + adv > room) break;
    w += adv;
    keep = c.end;
  }
  // Shaped anew, the kept part can be wider than its clusters were (a letter that joined
  // the next one takes its final form): one cluster fewer until it fits.
  std::size_t index = 0;
  while (index < whole.clusters.size() && whole.clusters[index].end <= keep) ++index;
  for (;;) {
    // A cut right after a space reads as a gap before the ellipsis.
    while (keep > 0 && text[keep - 1] == ' ') --keep;
    std::string cut = std::string(text.substr(0, keep)) + std::string(kEllipsis);
    if (keep == 0 || text_width(cut, size, spacing) <= max_width) return cut;
    while (index > 0 && whole.clusters[index - 1].begin >= keep) --index;
    if (index == 0) return std::string(kEllipsis);
    keep = whole.clusters[--index].begin;
  }
}

std::vector<std::string_view> wrap_lines(std::string_view text, float size, float width) {
  std::vector<std::string_view> lines;
  std::size_t s = 0;
  while (s < text.size()) {
    std::size_t para_end = text.find('\n', s);
    if (para_end == std::string_view::npos) para_end = text.size();
    const std::string_view para = text.substr(s, para_end - s);
    const ShapedLine& shaped = shape_line(para, size);
    const std::vector<TextCluster>& cl = shaped.clusters;
    std::size_t i = 0;
    while (i < cl.size()) {
      // Greedy: as many clusters as fit; the line ends at the last break seen.
      float w = 0.0f;
      std::size_t j = i, last_break = i;
      while (j < cl.size()) {
        const float adv = cl[j].x1 - cl[j].x0;
        const bool is_space = para[cl[j].begin] == ' ';
        if (w + adv > width && !is_space && j > i) break;
        w += adv;
        ++j;
        unsigned int c = 0;
        ImTextCharFromUtf8(&c, para.data() + cl[j - 1].begin, para.data() + para.size());
        const bool east_asian = c >= 0x2E80 && c <= 0xFFEF;
        if (is_space || east_asian) last_break = j;
      }
      std::size_t end = j;
      if (j < cl.size() && last_break > i) end = last_break;  // break after the last space
      std::uint32_t b = cl[i].begin, e = end < cl.size() ? cl[end].begin : static_cast<std::uint32_t>(para.size());
      std::uint32_t trimmed = e;
      while (trimmed > b && para[trimmed - 1] == ' ') --trimmed;
      lines.push_back(para.substr(b, trimmed - b));
      i = end;
      while (i < cl.size() && para[cl[i].begin] == ' ') ++i;  // a wrapped line starts at its word
    }
    s = para_end;
    if (s < text.size()) {
      ++s;
      if (s == text.size()) lines.emplace_back();  // a closing line feed ends on an empty line
    }
  }
  return lines;
}

float caret_x(const ShapedLine& line, std::uint32_t offset, std::uint32_t text_size) {
  if (line.clusters.empty()) return line.rtl ? line.width : 0.0f;
  if (offset >= text_size) {
    const TextCluster& last = line.clusters.back();
    return last.rtl ? last.x0 : last.x1;
  }
  for (const TextCluster& c : line.clusters) {
    if (offset < c.end) {
      // A caret inside a cluster (a mark typed after its base) stands at its start.
      return c.rtl ? c.x1 : c.x0;
    }
  }
  return line.width;
}

std::uint32_t offset_at(const ShapedLine& line, float x, std::uint32_t text_size) {
  if (line.clusters.empty()) return 0;
  const TextCluster* nearest = &line.clusters.front();
  float best = 1e30f;
  for (const TextCluster& c : line.clusters) {
    const float d = x < c.x0 ? c.x0 - x : (x > c.x1 ? x - c.x1 : 0.0f);
    if (d < best) {
      best = d;
      nearest = &c;
    }
  }
  const bool left_half = x < (nearest->x0 + nearest->x1) * 0.5f;
  // The half toward the cluster's reading start puts the caret before it.
  const bool before = nearest->rtl ? !left_half : left_half;
  return before ? nearest->begin : std::min(nearest->end, text_size);
}

}  // namespace kestrune::ui
