#pragma once

#include "fontmanagementservice.h"
#include "orvfontmanagerwindow.h"
#include "servicelifecycle.h"
#include "testwait.h"
#include "vezpdfgenerator.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QScopedPointer>
#include <QTest>
#include <QTimer>

#include <memory>

namespace windowtest {

const int Patience = orvtest::HangMs;

using orvtest::startService;
using orvtest::stopService;

// A window over a fresh service with the PDF generator, shown and then
// started, as the program starts them.
inline bool openWindow(FontManagementServicePtr &service, QScopedPointer<OrvFontManagerWindow> &window)
{
    service.reset(new FontManagementService);
    service->setFontSampleGenerator(FontSampleGeneratorPtr(new VEZPdfGenerator));
    window.reset(new OrvFontManagerWindow(service));
    window->show();
    return startService(service);
}

// The window goes first: it holds the service's objects.
inline void closeWindow(QScopedPointer<OrvFontManagerWindow> &window, FontManagementServicePtr &service)
{
    window.reset();
    if (service)
        stopService(service);
    service.reset();
}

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

// Where a test may write screenshots to look at (under Xvfb).
inline void screenshot(QWidget *widget, const QString &name)
{
    const QByteArray folder = qgetenv("ORV_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        widget->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name);
}

// Records the title and label texts of every widget of type T as it is
// shown, so that even a dialog that closes before any timer could look at
// it is seen.
template<typename T>
class ShowRecorder : public QObject
{
public:
    struct Shown
    {
        QString title;
        QStringList labels;
    };

    ShowRecorder() { qApp->installEventFilter(this); }
    ~ShowRecorder() override { qApp->removeEventFilter(this); }

    QList<Shown> shown;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (T *widget = qobject_cast<T *>(object)) {
                Shown entry{widget->windowTitle(), {}};
                for (QLabel *label : widget->template findChildren<QLabel *>())
                    entry.labels.append(label->text());
                shown.append(entry);
            }
        }
        return false;
    }
};

} // namespace windowtest
