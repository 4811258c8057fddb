#include "fontfoldernotices.h"

#include <QDebug>

#include <cstring>

namespace orvane {
namespace systemfm {

FontFolderNotices::FontFolderNotices(QObject *parent)
    : QObject(parent)
{
}

void FontFolderNotices::tellFailed(const QString &folder, int error)
{
    tell(folder, Failed, QString::fromLocal8Bit(std::strerror(error)));
}

void FontFolderNotices::tell(const QString &folder, State state, const QString &detail)
{
    const auto it = m_folders.find(folder);
    const State before = it == m_folders.end() ? Answers : it->state;
    if (before == state && (state != Failed || it->detail == detail))
        return;
    if (state == Answers)
        m_folders.erase(it);
    else
        m_folders.insert(folder, Known{state, detail});
    QString text;
    switch (state) {
    case Answers:
        text = QStringLiteral("The font folder %1 answers again").arg(folder);
        if (!detail.isEmpty())
            text += QLatin1String(": ") + detail;
        break;
    case Slow:
        text = QStringLiteral("The font folder %1 is slow: %2; it is read on its own, and fonts in the other folders"
                              " do not wait for it")
                   .arg(folder, detail);
        break;
    case Stalled:
        text = QStringLiteral("The font folder %1 does not answer: %2; fonts in the other folders are read without it")
                   .arg(folder, detail);
        break;
    case Failed:
        text = QStringLiteral("The font folder %1 cannot be read (%2): it is looked at again until it answers, and"
                              " its fonts come back then")
                   .arg(folder, detail);
        break;
    }
    qDebug().noquote() << QLatin1String("U_ ") + text;
    emit told(text);
}

} // namespace systemfm
} // namespace orvane
