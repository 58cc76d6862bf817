// Orvanel: the program's entry point.
#include "uAppConfig.h"

int main()
{
    TAppConfig config;
    config.Load();
    return 0;
}
