// The driver's exported functions: each forwards to the library's one application object.
#include "Corbelink.h"

#include "app/CorbelApp.h"

extern "C" {

// Tears down any earlier start first; a failed timer thread or line gives 3.
int32_t InitializeCorbel(uint32_t notifyWindow) { return corbel::App().InitializeCorbel(notifyWindow); }

// Returns 1 even for a dropped packet, which is reported by a posted kStatusDropped carrying
// packetId.
int32_t TXEltPacket(const uint8_t* bytes, int32_t length, uint32_t packetId) {
    return corbel::App().TXEltPacket(bytes, length, packetId);
}

int32_t SetSerialPortEx(int32_t open) { return corbel::App().SetSerialPortEx(open); }

int32_t SetDatalinkPingEx(int32_t flag) { return corbel::App().SetDatalinkPingEx(flag); }

// Null counts as an empty number; 1 can also mean no driver or a dial already running.
int32_t DialPhoneNumberEx(const char* number) { return corbel::App().DialPhoneNumberEx(number); }

int32_t ShowCommConfig(void) { return corbel::App().ShowCommConfig(); }

int32_t ShowAdvancedFeatures(void) { return corbel::App().ShowAdvancedFeatures(); }

// Stops the timer thread but leaves driver and port to CorbelLibraryEnd.
int32_t ShutdownCorbel(void) { return corbel::App().ShutdownCorbel(); }

// Deletes the object; a later export call builds a new one.
void CorbelLibraryEnd(void) { corbel::EndApp(); }
}
