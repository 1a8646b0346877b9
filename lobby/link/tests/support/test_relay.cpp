#include "support/test_relay.h"

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace kestrune::testing {

Endpoint::Endpoint() {
  auto s = UdpSocket::bind(SocketAddress::loopback_v4(0));
  if (!s) throw std::runtime_error("bind: " + s.error().chain());
  socket = std::move(*s);
  address = *socket.local_address();
}

void Endpoint::send(std::span<const std::uint8_t> bytes, const SocketAddress& to) const {
  auto r = socket.send_to(bytes, to);
  if (!r.ok()) throw std::runtime_error("send: " + r.error);
}

std::optional<std::pair<std::vector<std::uint8_t>, SocketAddress>> Endpoint::receive(std::chrono::milliseconds wait) {
  (void)socket.set_receive_timeout(wait);
  std::vector<std::uint8_t> buf(2048);
  auto r = socket.receive(buf);
  if (!r.ok()) return std::nullopt;
  buf.resize(r.size);
  return std::pair{std::move(buf), r.from};
}

TestRelay::TestRelay(Answer answer) : answer_(answer) {
  (void)main_.socket.set_receive_timeout(20ms);
  thread_ = std::thread([this] { run(); });
}

TestRelay::TestRelay(std::vector<tunnel::SecretKey> seat_keys, Answer answer)
    : answer_(answer), seat_keys_(std::move(seat_keys)) {
  (void)main_.socket.set_receive_timeout(20ms);
  thread_ = std::thread([this] { run(); });
}

std::optional<SocketAddress> TestRelay::last_sealed_address() const {
  std::lock_guard lock(mutex_);
  return last_sealed_address_;
}

std::vector<std::vector<std::uint8_t>> TestRelay::forwarded() const {
  std::lock_guard lock(mutex_);
  return forwarded_;
}

void TestRelay::answer(std::span<const std::uint8_t> reply, const SocketAddress& to) {
  std::vector<std::uint8_t> longer(reply.begin(), reply.end());
  longer.push_back(0);
  switch (answer_) {
    case Answer::Proper: (void)main_.socket.send_to(reply, to); break;
    case Answer::TwoBytes: (void)main_.socket.send_to(longer, to); break;
    case Answer::FromOtherAddress: (void)other_.socket.send_to(reply, to); break;
    case Answer::Nothing: break;
  }
}

void TestRelay::handle_sealed(std::span<const std::uint8_t> bytes, const SocketAddress& from) {
  auto v = tunnel::parse_sealed(bytes);
  if (!v) return;
  if (v->type == tunnel::SealedType::Register) {
    for (std::size_t slot = 0; slot < seat_keys_.size(); ++slot) {
      if (!tunnel::open_register(*v, tunnel::up_key(seat_keys_[slot], v->session))) continue;
      {
        std::lock_guard lock(mutex_);
        auto seat = static_cast<std::uint8_t>(slot);
        if (register_counters_.contains(seat) && register_counters_[seat] >= v->counter) return;
        register_counters_[seat] = v->counter;
        last_sealed_address_ = v->address;
      }
      ++registers_;
      std::array<std::uint8_t, tunnel::kSealedRegisteredSize> reply{};
      tunnel::seal_registered(reply, tunnel::down_key(seat_keys_[slot], v->session), v->session, v->counter);
      answer(reply, from);
      return;
    }
  } else if (v->type == tunnel::SealedType::RelayData) {
    std::optional<std::uint8_t> source;
    std::optional<SocketAddress> dest;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [slot, addr] : slots_) {
        if (addr == from) source = slot;
      }
      if (auto it = slots_.find(v->destination); it != slots_.end()) dest = it->second;
    }
    if (!source || !dest || *source >= seat_keys_.size() || v->from != *source) return;
    if (!tunnel::check_relay_tag(*v, tunnel::up_key(seat_keys_[*source], v->session))) return;
    std::vector<std::uint8_t> out(bytes.size());
    out.resize(tunnel::relayed_from(*v, out));
    {
      std::lock_guard lock(mutex_);
      forwarded_.push_back(out);
    }
    ++relayed_;
    (void)main_.socket.send_to(out, *dest);
  }
}

TestRelay::~TestRelay() {
  stop_ = true;
  thread_.join();
}

void TestRelay::set_slot(std::uint8_t slot, const SocketAddress& to) {
  std::lock_guard lock(mutex_);
  slots_[slot] = to;
}

std::optional<tunnel::Register> TestRelay::last_register() const {
  std::lock_guard lock(mutex_);
  return last_register_;
}

void TestRelay::run() {
  std::vector<std::uint8_t> buf(2048);
  std::vector<std::uint8_t> out(tunnel::kReceiveBufferSize);
  while (!stop_) {
    auto r = main_.socket.receive(buf);
    if (!r.ok()) continue;
    if (!seat_keys_.empty()) {
      handle_sealed(std::span<const std::uint8_t>(buf.data(), r.size), r.from);
      continue;
    }
    auto d = tunnel::decode(std::span<const std::uint8_t>(buf.data(), r.size));
    if (!d) continue;
    if (auto* reg = std::get_if<tunnel::Register>(&*d)) {
      {
        std::lock_guard lock(mutex_);
        last_register_ = *reg;
      }
      ++registers_;
      const std::vector<std::uint8_t> ok{2};
      const std::vector<std::uint8_t> two{2, 0};
      switch (answer_) {
        case Answer::Proper: (void)main_.socket.send_to(ok, r.from); break;
        case Answer::TwoBytes: (void)main_.socket.send_to(two, r.from); break;
        case Answer::FromOtherAddress: (void)other_.socket.send_to(ok, r.from); break;
        case Answer::Nothing: break;
      }
    } else if (auto* rd = std::get_if<tunnel::RelayData>(&*d)) {
      std::optional<std::uint8_t> source;
      std::optional<SocketAddress> dest;
      {
        std::lock_guard lock(mutex_);
        for (const auto& [slot, addr] : slots_) {
          if (addr == r.from) source = slot;
        }
        if (auto it = slots_.find(rd->slot); it != slots_.end()) dest = it->second;
      }
      if (!source || !dest) continue;
      std::size_t n = tunnel::encode_relayed_data(out, *source, rd->payload);
      ++relayed_;
      (void)main_.socket.send_to(std::span<const std::uint8_t>(out.data(), n), *dest);
    }
  }
}

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
  return v;
}

tunnel::SecretKey key_of(std::uint8_t fill) {
  std::array<std::uint8_t, tunnel::kKeySize> b{};
  b.fill(fill);
  return tunnel::SecretKey(b);
}

#ifdef _WIN32

namespace {
// The ids of this process's threads, from a system snapshot.
std::vector<DWORD> own_threads() {
  std::vector<DWORD> ids;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e))
    if (e.th32OwnerProcessID == GetCurrentProcessId()) ids.push_back(e.th32ThreadID);
  CloseHandle(snap);
  return ids;
}
}  // namespace

std::vector<std::string> thread_names() {
  // GetThreadDescription is looked up, as the code under test looks up its counterpart.
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  static auto get = reinterpret_cast<GetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  std::vector<std::string> names;
  for (DWORD id : own_threads()) {
    std::string name;
    HANDLE h = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
    PWSTR desc = nullptr;
    if (h && get && SUCCEEDED(get(h, &desc)) && desc) {
      for (const wchar_t* p = desc; *p; ++p) name.push_back(static_cast<char>(*p));  // names are ASCII
      LocalFree(desc);
    }
    if (h) CloseHandle(h);
    names.push_back(name);
  }
  return names;
}

// The system starts pool threads of its own at will (Winsock, Wine): only the tunnel's
// named thread is counted.
int thread_count() {
  auto names = thread_names();
  return static_cast<int>(std::count_if(names.begin(), names.end(), [](const std::string& n) {
    return n.rfind("tunnel-", 0) == 0;
  }));
}

int open_fd_count() {
  DWORD n = 0;
  GetProcessHandleCount(GetCurrentProcess(), &n);
  return static_cast<int>(n);
}

#else

namespace {
std::vector<std::string> entries(const char* dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir);
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  closedir(d);
  return out;
}
}  // namespace

int thread_count() { return static_cast<int>(entries("/proc/self/task").size()); }

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& t : entries("/proc/self/task")) {
    std::ifstream f("/proc/self/task/" + t + "/comm");
    std::string name;
    std::getline(f, name);
    names.push_back(name);
  }
  return names;
}

int open_fd_count() { return static_cast<int>(entries("/proc/self/fd").size()) - 1; }  // less the directory's own

#endif

}  // namespace kestrune::testing
