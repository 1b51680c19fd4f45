// LORRIM, the accounting report tool.
#include "LorrimApp.h"

int main(int argc, char** argv) { return lorrim::RunLorrim(argc, argv); }
