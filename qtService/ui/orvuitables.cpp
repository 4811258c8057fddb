/*
 * Supplies the window's fixed lists; other code relies on their contents and order, so a change
 * here also affects which stored settings are accepted.
 */
#include "orvuitables.h"

#include "orvuiresources.h"

#include <QCoreApplication>
#include <QFile>

QList<int> OrvUiTables::previewSizes()
{
    // Entry 10 has to stay 34: OrvPreviewTextSettingsWidget::setPreviewSize() selects its fallback
    // by position.
    return {8, 10, 12, 14, 18, 20, 22, 24, 26, 30, 34, 40, 50, 60, 70, 80};
}

QList<int> OrvUiTables::waterfallSizes()
{
    return {8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 30, 34, 40, 50, 60, 70, 80};
}

QList<int> OrvUiTables::characterMapSizes()
{
    return {12, 14, 16, 18, 20, 22, 24, 26, 30, 34, 40, 50, 60, 70, 80};
}

QList<int> OrvUiTables::defaultVisibleColumns()
{
    return {1, 2, 3, 4};
}

QList<int> OrvUiTables::headerMenuColumns()
{
    QList<int> columns{0};
    for (int column = 2; column <= 20; ++column)
        columns.append(column);
    return columns;
}

QString OrvUiTables::sampleTextsResource()
{
    return QStringLiteral(":/ui/sample_texts.txt");
}

QString OrvUiTables::ownSampleText()
{
    return QCoreApplication::translate("OrvUiTables", "Own sample text");
}

QStringList OrvUiTables::sampleTexts()
{
    // Comes before the file is opened, as the resource might not be found otherwise. If opening
    // fails, the list still has its first entry, which the own text choice relies on.
    orv::initUiResources();
    QStringList texts{ownSampleText()};
    QFile file(sampleTextsResource());
    if (file.open(QIODevice::ReadOnly))
        texts += QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    return texts;
}

QStringList OrvUiTables::formatNames()
{
    return {QStringLiteral("OpenType"), QStringLiteral("TrueType"), QStringLiteral("Type 1")};
}

QString OrvUiTables::characterImageProviderId()
{
    return QStringLiteral("characters");
}
