#ifndef ONEPROCESSOR_H
#define ONEPROCESSOR_H

#include <QtGlobal>

#include <functional>

#ifdef Q_OS_LINUX
// Runs `work` with the calling thread allowed onto the first processor of its affinity mask only,
// so that whatever sizes its threads by the usable processors finds one; the mask is put back
// afterwards. False, without running `work`, when the mask cannot be read or narrowed.
bool onOneProcessor(const std::function<void()> &work);
#endif

#endif // ONEPROCESSOR_H
