/*
 * Drains the current thread's Qt event queue once per yield call.
 */
#include "common/eventpump.h"

#include <QCoreApplication>

namespace vc {

void QtEventPump::yield() {
    QCoreApplication::processEvents();
}

}  // namespace vc
