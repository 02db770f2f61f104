#pragma once

#include "fileinfo.h"
#include "loudness.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The rows of the folder list: the model's folderFiles in their order, with five columns,
// name, format, length, size and rating. The name is the file name as listed, extension
// included; format, length and size are the FileInfoText of the file's FileInfo, looked up by
// standardized path, and empty when there is none; the rating's text is formatRating's ("4
// stars", empty when not rated), which the row delegate draws as stars. Each cell's text is
// its display and accessible text.
//
// A new file list is one reset, except a list that only lost or gained one file (a file moved
// to the trash or back), which removes or inserts that row; new file information changes only
// the format, length and size cells (one dataChanged over those columns), new ratings only the
// rating cells, so the view keeps its rows, selection and scroll position. Rows can be dragged
// as their file URL (text/uri-list).
//
// Tooltips: the name cell's is the name; a row whose file's loudness is known adds it on a
// line of its own, and its other cells show it alone ("-14.2 LUFS, -0.8 dBTP").
//
// GUI thread only.
class FolderTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { NameColumn, FormatColumn, LengthColumn, SizeColumn, RatingColumn, ColumnCount };

    // Column identifiers, also the column titles (not shown: the table has no header).
    static const QString nameID;
    static const QString formatID;
    static const QString lengthID;
    static const QString sizeID;
    static const QString ratingID;

    // Name cells: 13 px. The others: 12 px with digits of equal width.
    static constexpr int nameFontPixels = 13;
    static constexpr int figureFontPixels = 12;

    explicit FolderTableModel(QObject* parent = nullptr);
    ~FolderTableModel() override;

    void setFiles(const QList<QUrl>& files);
    void setInfo(const QHash<QString, FileInfo>& info);
    // Loudness by standardized path.
    void setLoudness(const QHash<QString, Loudness>& loudness);
    // Ratings in half-stars by standardized path, rated files only.
    void setRatings(const QHash<QString, int>& ratings);
    const QHash<QString, int>& ratings() const { return m_ratings; }
    // The row's rating in half-stars; 0 when not rated or outside the rows.
    int rating(int row) const;
    // The text colours of the name cells and of the other three; the view repaints.
    void setColours(const QColor& label, const QColor& secondary);

    const QList<QUrl>& files() const { return m_files; }
    // The row's file as listed; absent outside the rows.
    std::optional<QUrl> file(int row) const;
    // The first row whose file has this standardized path; -1 when none has.
    int rowOf(const QString& standardizedPath) const;

    const QFont& nameFont() const { return m_nameFont; }
    const QFont& figureFont() const { return m_figureFont; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    // The files of the rows of these indexes, once each, as text/uri-list; null when none
    // lies within the rows.
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;

private:
    // Turns the rows into files by removing or inserting one row; false when files is not
    // the rows with one file more or less.
    bool changeOneRow(const QList<QUrl>& files);
    void indexRows();
    QString text(int row, int column) const;
    QString toolTip(int row, int column) const;

    QList<QUrl> m_files;
    // Standardized path of each row, in row order.
    QList<QString> m_keys;
    // Standardized path to its first row.
    QHash<QString, int> m_rows;
    QHash<QString, FileInfo> m_info;
    QHash<QString, Loudness> m_loudness;
    QHash<QString, int> m_ratings;
    QFont m_nameFont;
    QFont m_figureFont;
    QColor m_label;
    QColor m_secondary;
};
