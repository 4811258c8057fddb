#pragma once

#include "fontcollectioninterface.h"
#include "fontsamplejob.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

// What the back end needs of the PDF generator, which lives above it with
// the printing support: the service holds one and hands it the library when
// it starts; its sample slots call generate().
class FontSampleGeneratorInterface
{
public:
    virtual ~FontSampleGeneratorInterface() = default;

    // Kind 0 a font listing, 1 a sample sheet. The job comes back already
    // running, or refused (state Canceled).
    virtual FontSampleJobPtr generate(const QList<int> &fontIds, const QString &fileName,
                                      const QString &sampleText, int kind) = 0;
    // The font source of every job started afterwards.
    virtual void setFontSource(const QSharedPointer<FontCollectionInterface> &source) = 0;
};

using FontSampleGeneratorPtr = QSharedPointer<FontSampleGeneratorInterface>;
