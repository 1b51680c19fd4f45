// The Connection Selection dialog without widgets: the three radio choices, the picture
// button's name, the window height, and what OK stores.
#pragma once

#include <string>

namespace corbel::ui {

class ConnectionSelectLogic {
public:
    enum : int {
        kDialogId = 104,
        kOkId = 1,
        kSetupId = 1008,
        kPictureId = 1066,
        kLocal1Id = 116,
        kLocal2Id = 117,
        kLocal3Id = 118,
        kLocal4Id = 115,
        kRemote1Id = 120,
        kRemote2Id = 121,
        kRemote3Id = 122,
        kRemote4Id = 123,
        kTypeLocalId = 1079,
        kTypeRemoteId = 1080,
        kTypeStandAloneId = 1081,
    };
    static constexpr int kLocalRadioIds[4] = {kLocal1Id, kLocal2Id, kLocal3Id, kLocal4Id};
    static constexpr int kRemoteRadioIds[4] = {kRemote1Id, kRemote2Id, kRemote3Id, kRemote4Id};
    static constexpr int kTypeRadioIds[3] = {kTypeLocalId, kTypeRemoteId, kTypeStandAloneId};

    // Reads the initial choices: TKVCORE ConnectionType (0), LocalPort (0), RemotePort (1).
    // A stored type outside 0 to 2 is taken as Stand Alone; a port outside 0 to 3 as its default.
    ConnectionSelectLogic();

    // Opening: reads ConnectionType again (-1); a stored type of 0 or more opens at half height.
    void Open();
    // "&Setup": full height again.
    void Setup() { halfHeight_ = false; }
    bool halfHeight() const { return halfHeight_; }

    void SetType(int type);
    void SetLocalPort(int index);
    void SetRemotePort(int index);
    int type() const { return type_; }
    int localPort() const { return local_; }
    int remotePort() const { return remote_; }

    // The picture button's text (its pictures are this text followed by "U" or "D").
    std::string pictureName() const { return PictureName(type_); }
    static std::string PictureName(int type);

    // "&OK": true when the dialog closes. With both ports equal the remote port moves on by one
    // (Comm4 to Comm1), nothing is stored and the dialog stays open.
    bool Ok();
    // The result: 2 (Stand Alone) unless OK closed the dialog.
    int resultType() const { return resultType_; }
    // The COM index OK chose (local or remote port), -1 when it chose none.
    int chosenComIndex() const { return chosenCom_; }

private:
    int type_ = 0;
    int local_ = 0;
    int remote_ = 1;
    bool halfHeight_ = false;
    int resultType_ = 2;
    int chosenCom_ = -1;
};

}  // namespace corbel::ui
