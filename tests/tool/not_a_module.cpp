// A loadable library without the three exports: the tool must refuse it by name.
extern "C" int SubbandizerTestNotAnEffect() { return 0; }
