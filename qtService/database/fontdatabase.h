#pragma once

#include <QHash>
#include <QObject>
#include <QScopedPointer>
#include <QSet>
#include <QSharedPointer>
#include <QSqlDatabase>
#include <QStringList>

class DatabaseConnectionFactory;
template<typename Column> class DatabaseTableGateway;
template<typename Column> class ColumnDataTransformationStrategy;

// The font database: table "font" with one row per font face and table
// "feature" with the feature vectors of a font. Table and column names and
// the values of the non-exempt columns exist in the file only in scrambled
// form. Every thread works on its own connection.
class FontDatabase : public QObject
{
    Q_OBJECT

public:
    enum FontTableColumn {
        id, file_name, original_file_name, active, face_name, style, menu_family_name,
        menu_style_name, full_name, ps_name, sfnt_ps_name, bold, italic, deleted, mono,
        smallcaps, ligature, serif, version, vendor, vendor_url, designer, designer_url,
        description, trademark, other_info, format, foundry, added, used, downloaded, rating,
        license, license_url, format_details, embedding_rights, comments, other_info2,
        style_field, serif_style, hwi, hhe, hwe, supported_subsets, italic_angle, specific_width,
        specific_height, filehash, notes, tags, latin_metrics_correction, full_metrics_correction,
        sc_all, sc_body, sc_head, face_index, activated, deactivated, last_seen, filter_bits,
        online_id, online_source, is_purchased
    };
    Q_ENUM(FontTableColumn)

    enum FeatureTableColumn { font_id, character, featuredata };
    Q_ENUM(FeatureTableColumn)

    using FontGateway = DatabaseTableGateway<FontTableColumn>;
    using FeatureGateway = DatabaseTableGateway<FeatureTableColumn>;

    // The revision of the analysis whose records a file holds: a new file
    // gets this one; a file written before (0, or a lower one) holds records
    // an older analysis got wrong, which the service analyses again before
    // it raises the number.
    //
    // It is kept in the SQLite application_id, as a tag and the number, apart
    // from the user_version, which belongs to whoever makes the file (the
    // analysis program writes the one it is given). A file without the tag
    // has its revision in its user_version: 0 for an older release's
    // library, the revision for one healed while it was kept there.
    static constexpr int AnalysisRevision = 1;

    explicit FontDatabase(const QString &path, QObject *parent = nullptr);
    ~FontDatabase() override;

    // The calling thread's connection.
    QSqlDatabase database() const;
    FontGateway *fontTableGateway() const;
    FeatureGateway *featureTableGateway() const;

    // -1 when it cannot be read.
    int analysisRevision() const;
    bool setAnalysisRevision(int revision);
    // The same on any SQLite connection.
    static int analysisRevision(QSqlDatabase db);
    static bool setAnalysisRevision(QSqlDatabase db, int revision);

    // The plain creation statements for a driver, in execution order; `count`
    // receives their number and is left alone for a driver without any.
    static QStringList schemaStatements(const QString &driver, int *count);
    // A creation statement as it runs: identifiers scrambled, SQL words kept.
    static QString scrambledStatement(const QString &plain);

    static QHash<QString, FontTableColumn> fontColumnNameTable();
    static QHash<QString, FeatureTableColumn> featureColumnNameTable();
    static QSet<FontTableColumn> fontExemptColumnSet();
    static QSet<FeatureTableColumn> featureExemptColumnSet();

private:
    bool createTables(QSqlDatabase db, bool newFile);
    static bool hasGrowingKey(QSqlDatabase db);
    bool migrateToGrowingKey(QSqlDatabase db);

    QSharedPointer<DatabaseConnectionFactory> m_connectionFactory;
    QScopedPointer<FontGateway> m_fontGateway;
    QScopedPointer<FeatureGateway> m_featureGateway;
    QSharedPointer<ColumnDataTransformationStrategy<FontTableColumn>> m_fontTransformation;
    QSharedPointer<ColumnDataTransformationStrategy<FeatureTableColumn>> m_featureTransformation;
    QHash<QString, FontTableColumn> m_fontColumnNames;
    QHash<QString, FeatureTableColumn> m_featureColumnNames;
    QSet<FontTableColumn> m_fontExemptColumns;
    QSet<FeatureTableColumn> m_featureExemptColumns;
};

// The function names that a failing statement of each gateway is logged with.
const char *gatewayExecuteFunctionName(FontDatabase::FontTableColumn);
const char *gatewayExecuteFunctionName(FontDatabase::FeatureTableColumn);
