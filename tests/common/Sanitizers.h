#ifndef SANITIZERS_H
#define SANITIZERS_H

// Whether this build runs under a sanitizer, for the tests whose conditions a sanitizer changes.

// AddressSanitizer, whose runtime needs descriptors of its own to report.
bool underAddressSanitizer();

// AddressSanitizer or ThreadSanitizer, whose shadow memory makes limits on the address space
// meaningless.
bool underSanitizer();

#endif // SANITIZERS_H
