/* OrvelApiXdr.h is a C header: this file uses it from C. */
#include "OrvelApiXdr.h"

int CEncodeNatural(unsigned short value, unsigned char* buffer) {
    ClientsXdrSupport(XdrNatural, &value, buffer);
    unsigned short back = 0;
    return TestDeserialize(XdrNatural, &back, buffer) == 1 && back == value;
}
