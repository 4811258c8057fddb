/*
 * Compares query characters with every font of a reference folder, one job per character, and sums
 * the distances per font. similarFonts and harmonySameFamily build the job list, runCharacterJobs
 * runs it in batches on the thread pool, and computeCharacterDistances opens one character's file
 * and fills that job's own records. The shared records change only in the combine callback, on the
 * calling thread once a batch has finished, so they need no lock. Jobs hold a bare pointer to the
 * maxima, which must outlive the run.
 */
#include "characterdistances.h"

#include "featurefolder.h"
#include "findsimilaroptions.h"
#include "glyphimage.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <QtConcurrent>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <functional>

namespace sim {

namespace {

// A character file, mapped when possible, read otherwise.
class CharacterTable
{
public:
    // An empty file opens with size 0 and is never mapped, as a map of length 0 would fail, so
    // callers look at size() before they use data(). A short read in the fallback counts as a
    // failure.
    bool open(const QString &path)
    {
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::ReadOnly))
            return false;
        m_size = m_file.size();
        if (m_size == 0)
            return true;
        m_mapped = m_file.map(0, m_size);
        if (m_mapped)
            return true;
        m_copy = m_file.read(m_size);
        return m_copy.size() == m_size;
    }

    // The pointer is good only while this object lives: the mapping belongs to m_file, the
    // fallback bytes to m_copy.
    const char *data() const
    {
        return m_mapped ? reinterpret_cast<const char *>(m_mapped) : m_copy.constData();
    }
    qint64 size() const { return m_size; }

private:
    QFile m_file;
    uchar *m_mapped = nullptr;
    QByteArray m_copy;
    qint64 m_size = 0;
};

void writeStandardOutput(const char *text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

} // namespace

char latin1Code(QChar character)
{
    return character.unicode() > 255 ? char(0) : char(character.unicode());
}

void computeCharacterDistances(ConcStruct &job)
{
    // The file name takes the signed code whatever the sign of char on the platform: 233 asks for
    // the file of -23.
    const QString path = QDir::toNativeSeparators(
        FeatureFolder::filePath(job.folder, FeatureFolder::featureFileName(int(static_cast<signed char>(job.character)))));
    CharacterTable table;
    if (!table.open(path))
        return;

    // The query vector: a given one, the query font's own row, or the glyph
    // image. Copied out of the table only when it does not come from it.
    float given[FeatureFolder::ValueCount];
    const float *query = nullptr;
    if (!job.queryFeatures.isEmpty()) {
        if (job.queryFeatures.size() != FeatureFolder::RowBytes)
            return;
        const QVector<float> values = FeatureFolder::rowValues(job.queryFeatures.constData());
        std::memcpy(given, values.constData(), sizeof given);
        query = given;
    } else if (job.imagePath.isEmpty()) {
        // Rows follow the font order: with 244-byte rows, index 3 starts at 732 and needs a table
        // of at least 976 bytes. The qint64 product keeps a large index from overflowing int.
        // Without a row the job ends with its records still at 0.
        const qint64 offset = qint64(job.queryIndex) * FeatureFolder::RowBytes;
        if (job.queryIndex < 0 || offset + FeatureFolder::RowBytes > table.size()) {
            job.done = true;
            return;
        }
        query = reinterpret_cast<const float *>(table.data() + offset);
    } else {
        bool failed = true;
        const vez::Umatrix matrix = vez::imageFileToUmatrix(job.imagePath, &failed);
        if (failed) {
            qDebug() << "Can't read glyph image" << job.imagePath;
            return;
        }
        const vez::GlyphFeatureVector values = vez::featuresFromUmatrix(matrix);
        std::memcpy(given, values.constData(), sizeof given);
        query = given;
    }

    if (table.size() > 0)
        accumulateDistances(table.data(), table.size(), query, job.maximums, job.records.data(),
                            job.records.size());
    job.done = true;
}

void runCharacterJobs(const QVector<ConcStruct> &jobs, int recordCount,
                      const std::function<void(const ConcStruct &)> &combine)
{
    // A few jobs per thread at a time: each holds a copy of every record, so
    // a long text must not hold them all at once.
    const int batch = 2 * std::max(1, QThreadPool::globalInstance()->maxThreadCount());
    // All jobs of a batch share this one vector until records.data() in a worker detaches it; from
    // then on each job writes to its own copy.
    const SearchRecords fresh = makeSearchRecords(recordCount);
    // With 8 threads a batch is 16 jobs, so 40 jobs run as 16, 16 and 8; mid() shortens the last
    // one.
    for (int first = 0; first < jobs.size(); first += batch) {
        QVector<ConcStruct> running = jobs.mid(first, batch);
        for (ConcStruct &job : running)
            job.records = fresh;
        if (running.size() == 1)
            computeCharacterDistances(running.first());
        else
            QtConcurrent::blockingMap(running, computeCharacterDistances);
        for (const ConcStruct &job : qAsConst(running))
            combine(job);
    }
}

void similarFonts(int queryIndex, const FindSimilarOptions &options, const float *maximums, SearchRecords &records)
{
    QVector<ConcStruct> jobs;
    auto newJob = [&](char character) {
        ConcStruct job;
        job.character = character;
        job.folder = options.folder;
        job.maximums = maximums;
        return job;
    };
    if (!options.glyphImages.isEmpty()) {
        for (const auto &image : options.glyphImages) {
            ConcStruct job = newJob(image.first);
            job.queryIndex = -1;
            job.imagePath = image.second;
            jobs.append(job);
        }
    } else {
        for (const QChar character : options.text) {
            ConcStruct job = newJob(latin1Code(character));
            job.queryIndex = queryIndex;
            // A code without a given vector yields an empty array, which sends
            // computeCharacterDistances to the query font's own row instead.
            job.queryFeatures = options.features.value(int(uchar(job.character)));
            jobs.append(job);
        }
    }
    IndexDistance *out = records.data();
    const int count = records.size();
    runCharacterJobs(jobs, count, [&](const ConcStruct &job) {
        const IndexDistance *in = job.records.constData();
        for (int i = 0; i < count; ++i) {
            // Assigned, not added, so the query font stays at -1 however many jobs are combined. A
            // queryIndex of -1 matches no font.
            if (i == queryIndex)
                out[i].distance = -1.0;
            else
                out[i].distance += in[i].distance;
        }
    });
}

bool readHarmonyMaximums(const QString &folder, QVector<float> &maxima)
{
    QFile file(QDir::toNativeSeparators(FeatureFolder::filePath(folder, QLatin1String(FeatureFolder::MaximumsFileName))));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.read(FeatureFolder::RowBytes);
    if (bytes.size() < FeatureFolder::RowBytes) {
        writeStandardOutput("Error while reading maximums!");
        return false;
    }
    maxima = FeatureFolder::rowValues(bytes.constData());
    return true;
}

void harmonySameFamily(int queryIndex, const QString &text, const FindSimilarOptions &options,
                       SearchRecords &records)
{
    QVector<float> maxima;
    if (!readHarmonyMaximums(options.folder, maxima))
        return;
    QVector<FontAttributeRecord> attributes;
    // The family group comes from the query font's own record.
    if (queryIndex < 0 || !FeatureFolder::readAttributes(options.folder, records.size(), attributes)
        || queryIndex >= attributes.size()) {
        qDebug() << "harsfam: no family group of a query font";
        return;
    }

    QVector<ConcStruct> jobs;
    for (const QChar character : text) {
        ConcStruct job;
        job.queryIndex = queryIndex;
        job.character = latin1Code(character);
        job.folder = options.folder;
        job.maximums = maxima.constData();
        jobs.append(job);
    }
    const qint32 group = attributes.at(queryIndex).familyGroup;
    const int count = records.size();
    // Fonts outside the group are assigned the marker on every pass rather than added to, so it
    // keeps its exact value for a text of any length.
    runCharacterJobs(jobs, count, [&](const ConcStruct &job) {
        for (int i = 0; i < count; ++i) {
            if (i == queryIndex)
                records[i].distance = -1.0;
            else if (attributes.at(i).familyGroup == group)
                records[i].distance += job.records.at(i).distance;
            else
                records[i].distance = UncomparableDistance;
        }
    });
}

} // namespace sim
