// A second library that a bundle's manifest names after the bundle's own.
extern "C" int kvxHelperExtra()
{
    return 2;
}
