// NorvaneQuorviaDaxoService: the camera service.
#include "ServiceHost.h"

int main() { return ServiceEntry(); }
