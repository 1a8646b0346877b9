// The chunk list reader (chunks, their pack index) over arbitrary bytes. A list that passes
// its checks must encode back to the very bytes it came from, and every chunk it names must
// lie inside its pack and add up to the file's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "manifest/chunks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto list = kestrune::decode_chunk_list(bytes);
  if (!list) {
    if (list.error().message.empty()) std::abort();
    return 0;
  }
  if (kestrune::encode_chunk_list(*list) != bytes) std::abort();
  std::uint64_t total = 0;
  for (const auto& c : list->chunks) {
    if (c.pack >= list->packs.size()) std::abort();
    if (c.offset + c.stored > list->packs[c.pack].size) std::abort();
    if (c.size == 0 || c.size > list->chunker.max) std::abort();
    total += c.size;
  }
  if (total != list->file_size) std::abort();
  return 0;
}
