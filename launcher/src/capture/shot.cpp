#include "capture/shot.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/files.h"

namespace kestrune {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

struct Sink {
  std::FILE* file = nullptr;
  bool failed = false;
};

void write_to_sink(void* context, void* data, int size) {
  auto* sink = static_cast<Sink*>(context);
  if (sink->failed || size <= 0) return;
  if (std::fwrite(data, 1, static_cast<std::size_t>(size), sink->file) != static_cast<std::size_t>(size))
    sink->failed = true;
}

std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

Result<void> save_picture(const std::filesystem::path& path, int width, int height,
                          const std::vector<std::uint8_t>& rgba) {
  const std::string ext = lower_extension(path);
  enum class Kind { Png, Jpeg, Bmp, Tga, Hdr };
  Kind kind;
  if (ext == "png") kind = Kind::Png;
  else if (ext == "jpg" || ext == "jpeg") kind = Kind::Jpeg;
  else if (ext == "bmp") kind = Kind::Bmp;
  else if (ext == "tga") kind = Kind::Tga;
  else if (ext == "hdr") kind = Kind::Hdr;
  else if (ext.empty()) return fail("the file name has no extension to choose an image format by");
  else return fail("the image format \"" + ext + "\" is not known");

  if (width <= 0 || height <= 0 || rgba.size() < static_cast<std::size_t>(width) * height * 4)
    return fail("the captured image is empty");

  std::unique_ptr<std::FILE, FileCloser> file(open_c_file(path, "wb"));
  if (!file) return fail(std::strerror(errno));
  std::setvbuf(file.get(), nullptr, _IOFBF, 8192);
  Sink sink{file.get()};

  int ok = 0;
  switch (kind) {
    case Kind::Png:
      ok = stbi_write_png_to_func(write_to_sink, &sink, width, height, 4, rgba.data(), width * 4);
      break;
    case Kind::Jpeg:
      ok = stbi_write_jpg_to_func(write_to_sink, &sink, width, height, 4, rgba.data(), 90);
      break;
    case Kind::Bmp:
      ok = stbi_write_bmp_to_func(write_to_sink, &sink, width, height, 4, rgba.data());
      break;
    case Kind::Tga:
      ok = stbi_write_tga_to_func(write_to_sink, &sink, width, height, 4, rgba.data());
      break;
    case Kind::Hdr: {
      std::vector<float> linear(rgba.size());
      for (std::size_t i = 0; i < rgba.size(); ++i) linear[i] = static_cast<float>(rgba[i]) / 255.0f;
      ok = stbi_write_hdr_to_func(write_to_sink, &sink, width, height, 4, linear.data());
      break;
    }
  }
  if (!ok) return fail("the image encoder failed");
  if (sink.failed || std::fflush(file.get()) != 0) return fail(std::strerror(errno));
  if (std::fclose(file.release()) != 0) return fail(std::strerror(errno));
  return {};
}

}  // namespace kestrune
