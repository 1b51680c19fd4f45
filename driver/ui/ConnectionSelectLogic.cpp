#include "ConnectionSelectLogic.h"

#include "Settings.h"

namespace corbel::ui {
namespace {

int ValidPort(int index, int fallback) { return index >= 0 && index <= 3 ? index : fallback; }
// Only the three types the driver can start; anything else (a damaged or future value) is
// Stand Alone, so OK never hands the driver a type it cannot start.
int ValidType(int type) { return type >= 0 && type <= 2 ? type : 2; }

}  // namespace

ConnectionSelectLogic::ConnectionSelectLogic()
    : type_(ValidType(SettingInt("TKVCORE", "ConnectionType", 0))),
      local_(ValidPort(SettingInt("TKVCORE", "LocalPort", 0), 0)),
      remote_(ValidPort(SettingInt("TKVCORE", "RemotePort", 1), 1)) {}

void ConnectionSelectLogic::Open() { halfHeight_ = SettingInt("TKVCORE", "ConnectionType", -1) >= 0; }

void ConnectionSelectLogic::SetType(int type) {
    if (type >= 0 && type <= 2) type_ = type;
}

void ConnectionSelectLogic::SetLocalPort(int index) { local_ = ValidPort(index, local_); }
void ConnectionSelectLogic::SetRemotePort(int index) { remote_ = ValidPort(index, remote_); }

std::string ConnectionSelectLogic::PictureName(int type) {
    switch (type) {
        case 0: return "LOCAL";
        case 1: return "REMOTE";
        default: return "STANDALONE";
    }
}

bool ConnectionSelectLogic::Ok() {
    if (local_ == remote_) {
        remote_ = (remote_ + 1) % 4;
        return false;
    }
    WriteSetting("TKVCORE", "LocalPort", std::to_string(local_));
    WriteSetting("TKVCORE", "RemotePort", std::to_string(remote_));
    WriteSetting("TKVCORE", "ConnectionType", std::to_string(type_));
    resultType_ = type_;
    chosenCom_ = type_ == 0 ? local_ : type_ == 1 ? remote_ : -1;
    return true;
}

}  // namespace corbel::ui
