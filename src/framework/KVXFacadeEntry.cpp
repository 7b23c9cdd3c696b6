/*
 * Creates the framework behind an unmangled C symbol; nothing here keeps the pointer.
 */
#include "FrameWork.h"

extern "C" KVX_EXPORT IKVXFacade *getKVXFacade()
{
    return new FrameWork;
}
