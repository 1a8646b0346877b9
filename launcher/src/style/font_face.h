// One face of a font file held in memory, asked which characters it has glyphs for.
// Any thread; one FaceGlyphs belongs to one owner.
#pragma once

#include <cstddef>
#include <memory>

namespace kestrune::ui {

class FaceGlyphs {
 public:
  // Nothing when the data holds no readable face at `index`. The data must outlive the
  // returned value.
  static std::unique_ptr<FaceGlyphs> read(const unsigned char* data, std::size_t size, int index);
  virtual ~FaceGlyphs() = default;
  virtual bool has(char32_t c) const = 0;
};

}  // namespace kestrune::ui
