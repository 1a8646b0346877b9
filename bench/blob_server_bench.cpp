// A release store served over loopback for the update benchmark: files under DIR are
// streamed from disk in 64 KiB pieces. Usage: blob_server_bench DIR PORT_FILE
// (the chosen port is written to PORT_FILE once the server listens). Runs until killed.
#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: blob_server_bench DIR PORT_FILE\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  httplib::Server server;
  server.Get(R"(/(blobs/[0-9a-f]{64}|[a-z]+/manifest\.json))", [&](const httplib::Request& req, httplib::Response& res) {
    std::string rel = req.matches[1];
    auto path = root / rel;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      if (fd >= 0) ::close(fd);
      res.status = 404;
      return;
    }
    auto shared_fd = std::shared_ptr<int>(new int(fd), [](int* p) {
      ::close(*p);
      delete p;
    });
    res.set_content_provider(static_cast<std::size_t>(st.st_size), "application/octet-stream",
                             [shared_fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               char buf[65536];
                               std::size_t want = length < sizeof buf ? length : sizeof buf;
                               ssize_t n = ::pread(*shared_fd, buf, want, static_cast<off_t>(offset));
                               if (n <= 0) return false;
                               return sink.write(buf, static_cast<std::size_t>(n));
                             });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  {
    std::string tmp = std::string(argv[2]) + ".tmp";
    std::ofstream(tmp) << port << "\n";
    std::filesystem::rename(tmp, argv[2]);
  }
  server.listen_after_bind();
  return 0;
}
