// kitcli's entry point.
#include "kitcli/kitcli.h"

int main(int argc, char** argv) {
    return kitcli::run(argc, argv);
}
