#include "platform/os.h"
#include "src/app.h"

int main() { return zarn::main_entry(plat::system_os(), [] { zarn::run(); }); }
