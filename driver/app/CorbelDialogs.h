// The driver's dialogs as seen by its start-up and exports. The default answers are the stored
// settings, so every path runs headless until the dialogs themselves stand in for them.
#pragma once

#include <string>

namespace corbel {

class CorbelApp;

class CorbelDialogs {
public:
    virtual ~CorbelDialogs() = default;

    struct Choice {
        int type;      // 0 Local, 1 Remote, 2 Stand Alone
        int comIndex;  // 0 = COM1; left as it was for Stand Alone
    };
    // Connection Selection, run modally. Default: TKVCORE ConnectionType (0 Local on LocalPort,
    // 1 Remote on RemotePort), Stand Alone for any other value or none.
    virtual Choice SelectConnection(int currentComIndex);
    // Remote Connection, run modally with the number (possibly empty): true when a connection
    // was made. Default: no connection can be made.
    virtual bool RemoteConnection(CorbelApp& app, const std::string& number);
    // The features dialog: shown by ShowAdvancedFeatures, destroyed by ShutdownCorbel.
    virtual void ShowFeatures() {}
    virtual void DestroyFeatures() {}
    // Message 1124 on the hidden window: a packet was given up (the Communications Message).
    virtual void RetransmitsExceeded() {}
};

}  // namespace corbel
