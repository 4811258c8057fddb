#pragma once

#include "fontmanagementservice.h"
#include "orvfontmanagerwindow.h"
#include "servicelifecycle.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <memory>

namespace windowtest {

const int Patience = 30000;

using orvtest::startService;
using orvtest::stopService;

// Calls handle once a modal widget of type T is active (a dialog run by
// exec() inside the code under test), from that dialog's own loop. The
// watch ends with the returned guard, so that a dialog expected but never
// shown cannot be caught by a later step.
template<typename T, typename Handler>
std::unique_ptr<QTimer> whenModal(Handler handle, bool *seen = nullptr)
{
    std::unique_ptr<QTimer> timer(new QTimer);
    timer->setInterval(20);
    QTimer *raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, [raw, handle, seen] {
        if (T *widget = qobject_cast<T *>(QApplication::activeModalWidget())) {
            raw->stop();
            if (seen)
                *seen = true;
            handle(widget);
        }
    });
    timer->start();
    return timer;
}

} // namespace windowtest
