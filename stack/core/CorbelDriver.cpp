#include "core/CorbelDriver.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace tkv::core {

namespace {

class LoadedCorbelink : public CorbelDriver {
 public:
  explicit LoadedCorbelink(void* library) : library_(library) {
    Bind(initialize_, "InitializeCorbel");
    Bind(transmit_, "TXEltPacket");
    Bind(setSerialPort_, "SetSerialPortEx");
    Bind(setPing_, "SetDatalinkPingEx");
    Bind(dial_, "DialPhoneNumberEx");
    Bind(showConfig_, "ShowCommConfig");
    Bind(showFeatures_, "ShowAdvancedFeatures");
    Bind(shutdown_, "ShutdownCorbel");
    Bind(end_, "CorbelLibraryEnd");
  }
  // The library stays loaded: its threads are gone after LibraryEnd, but code of it may still
  // be on a stack that unwinds at exit.
  ~LoadedCorbelink() override = default;

  int InitializeCorbel(HWND window) override { return initialize_ ? initialize_(window) : 3; }
  int TXEltPacket(const std::uint8_t* bytes, std::uint16_t length, std::uint32_t id) override {
    return transmit_ ? transmit_(bytes, length, id) : 0;
  }
  int ShutdownCorbel() override { return shutdown_ ? shutdown_() : 0; }
  void LibraryEnd() override {
    if (end_) end_();
  }
  int SetSerialPortEx(int open) override { return setSerialPort_ ? setSerialPort_(open) : 0; }
  int SetDatalinkPingEx(int flag) override { return setPing_ ? setPing_(flag) : 0; }
  int DialPhoneNumberEx(const char* number) override { return dial_ ? dial_(number) : 0; }
  int ShowCommConfig() override { return showConfig_ ? showConfig_() : 0; }
  int ShowAdvancedFeatures() override { return showFeatures_ ? showFeatures_() : 0; }

 private:
  template <class F>
  void Bind(F& slot, const char* name) {
    slot = library_ ? reinterpret_cast<F>(dlsym(library_, name)) : nullptr;
  }
  void* library_;
  std::int32_t (*initialize_)(std::uint32_t) = nullptr;
  std::int32_t (*transmit_)(const std::uint8_t*, std::int32_t, std::uint32_t) = nullptr;
  std::int32_t (*setSerialPort_)(std::int32_t) = nullptr;
  std::int32_t (*setPing_)(std::int32_t) = nullptr;
  std::int32_t (*dial_)(const char*) = nullptr;
  std::int32_t (*showConfig_)() = nullptr;
  std::int32_t (*showFeatures_)() = nullptr;
  std::int32_t (*shutdown_)() = nullptr;
  void (*end_)() = nullptr;
};

std::string OwnDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LoadCorbelink), &info) == 0 || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::unique_ptr<CorbelDriver> LoadCorbelink() {
  void* library = dlopen("libCorbelink.so", RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const std::string path = OwnDirectory() + "libCorbelink.so";
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!library) std::fprintf(stderr, "Brannoc32: the serial driver library cannot be loaded\n");
  return std::make_unique<LoadedCorbelink>(library);
}

}  // namespace tkv::core
