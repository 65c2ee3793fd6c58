// Mail entry points of an installation without a mail library.
#include "dispatchmail/dispatchmail.h"

extern "C" std::uint16_t YMIsMailAvailable(void) {
    return 10;
}

std::uint16_t YMMail(std::uint32_t, std::uint16_t, PNFullApi*) {
    return 10;
}
