/*
 * Keeps the listed files and, beside them, the standardized path of each, which is the key to the
 * information, loudness and ratings held in separate hashes. Those hashes can be set in any order
 * relative to the files, since cells look them up when data() is asked. setFiles() first tries
 * changeOneRow() and otherwise resets; both rebuild the path index before telling views that the
 * change is done. The setters for the hashes announce only the columns and roles they name, and do
 * so for all rows without comparing old and new values.
 */
#include "foldertablemodel.h"

#include "fileinfotext.h"

#include "filerating.h"
#include "standardizedurl.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMimeData>
#include <QPalette>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace {

// Compares each digit's advance with that of 0, exactly; one that differs, such as a narrow 1, is
// enough for false. Figures aligned at the right would otherwise not stand in line from row to
// row.
bool digitsOfEqualWidth(const QFont& font)
{
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (metrics.horizontalAdvance(QLatin1Char(digit)) != zero)
            return false;
    }
    return true;
}

// Qt 6.4 cannot ask a font for its tabular figures: the interface font is taken when its digits
// already share one width (as most sans-serif interface fonts' do), else the fixed-width one.
QFont tabularFigureFont(int pixels)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(QFont::Normal);
    if (digitsOfEqualWidth(font))
        return font;
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(pixels);
    fixed.setWeight(QFont::Normal);
    return fixed;
}

} // namespace

const QString FolderTableModel::nameID = QStringLiteral("name");
const QString FolderTableModel::formatID = QStringLiteral("format");
const QString FolderTableModel::lengthID = QStringLiteral("length");
const QString FolderTableModel::sizeID = QStringLiteral("size");
const QString FolderTableModel::ratingID = QStringLiteral("rating");

FolderTableModel::FolderTableModel(QObject* parent)
    : QAbstractTableModel(parent), m_figureFont(tabularFigureFont(figureFontPixels)),
      m_label(QGuiApplication::palette().color(QPalette::Text)),
      m_secondary(QGuiApplication::palette().color(QPalette::PlaceholderText))
{
    m_nameFont = QGuiApplication::font();
    m_nameFont.setPixelSize(nameFontPixels);
}

FolderTableModel::~FolderTableModel() = default;

// A list equal to the present one is a reset too, since changeOneRow() accepts only a difference
// of one file.
void FolderTableModel::setFiles(const QList<QUrl>& files)
{
    if (changeOneRow(files))
        return;
    beginResetModel();
    m_files = files;
    // m_keys[i] must belong to m_files[i]: the cell lookups use one row number for both lists.
    m_keys.clear();
    m_keys.reserve(files.size());
    for (const QUrl& url : files)
        m_keys.append(standardizedPath(url));
    indexRows();
    endResetModel();
}

bool FolderTableModel::changeOneRow(const QList<QUrl>& files)
{
    const qsizetype rows = m_files.size();
    const qsizetype longer = std::max(rows, files.size());
    // Going from one file to none, or from none to one, is left to the reset.
    if (std::abs(files.size() - rows) != 1 || std::min(rows, files.size()) == 0)
        return false;
    // The first place where the lists differ; the rest must then be the same, one place on.
    qsizetype at = 0;
    // The bound is the shorter list's length, so neither list is read past its end. From a, b to
    // a, b, c it stops at 2, and the new row is inserted there.
    while (at < longer - 1 && m_files[at] == files[at])
        ++at;
    const bool removed = files.size() < rows;
    // From a, b, c to a, c the lists part at 1; the old file at 2 equals the new one at 1, so row
    // 1 is removed. Had the new list been a, d, the comparison would fail and nothing would have
    // been changed yet.
    for (qsizetype i = at; i < longer - 1; ++i) {
        if (removed ? m_files[i + 1] != files[i] : m_files[i] != files[i + 1])
            return false;
    }
    const int row = static_cast<int>(at);
    if (removed) {
        // Qt wants this call while the old rows still stand, and views may ask for data as soon as
        // endRemoveRows() runs. The files, keys and index therefore all change between the two;
        // the insertion below keeps the same order.
        beginRemoveRows(QModelIndex(), row, row);
        m_files = files;
        m_keys.removeAt(at);
        indexRows();
        endRemoveRows();
    } else {
        beginInsertRows(QModelIndex(), row, row);
        m_files = files;
        m_keys.insert(at, standardizedPath(files[at]));
        indexRows();
        endInsertRows();
    }
    return true;
}

void FolderTableModel::indexRows()
{
    // Built anew after each change, because a row added or removed shifts the numbers of the rows
    // after it.
    m_rows.clear();
    m_rows.reserve(m_keys.size());
    // Backwards: of a path listed twice, the first row's is inserted last and stays.
    for (qsizetype i = m_keys.size() - 1; i >= 0; --i)
        m_rows.insert(m_keys[i], static_cast<int>(i));
}

void FolderTableModel::setInfo(const QHash<QString, FileInfo>& info)
{
    m_info = info;
    // Without rows the last row would be −1, and the range below would have invalid ends.
    if (m_files.isEmpty())
        return;
    Q_EMIT dataChanged(index(0, FormatColumn), index(rowCount() - 1, SizeColumn),
                       {Qt::DisplayRole, Qt::AccessibleTextRole});
}

void FolderTableModel::setLoudness(const QHash<QString, Loudness>& loudness)
{
    m_loudness = loudness;
    if (m_files.isEmpty())
        return;
    Q_EMIT dataChanged(index(0, NameColumn), index(rowCount() - 1, SizeColumn), {Qt::ToolTipRole});
}

void FolderTableModel::setRatings(const QHash<QString, int>& ratings)
{
    m_ratings = ratings;
    if (m_files.isEmpty())
        return;
    Q_EMIT dataChanged(index(0, RatingColumn), index(rowCount() - 1, RatingColumn),
                       {Qt::DisplayRole, Qt::AccessibleTextRole});
}

int FolderTableModel::rating(int row) const
{
    if (row < 0 || row >= m_keys.size())
        return 0;
    // A path missing from the hash yields 0, the same as a row out of range.
    return m_ratings.value(m_keys[row]);
}

// Sends no dataChanged(); FolderTable::updateColours() repaints its viewport after calling this.
void FolderTableModel::setColours(const QColor& label, const QColor& secondary)
{
    m_label = label;
    m_secondary = secondary;
}

std::optional<QUrl> FolderTableModel::file(int row) const
{
    if (row < 0 || row >= m_files.size())
        return std::nullopt;
    return m_files[row];
}

int FolderTableModel::rowOf(const QString& standardizedPath) const
{
    return m_rows.value(standardizedPath, -1);
}

int FolderTableModel::rowCount(const QModelIndex& parent) const
{
    // Only the invalid root has rows: a valid parent is a cell, and the cells of a table have no
    // children.
    return parent.isValid() ? 0 : static_cast<int>(m_files.size());
}

int FolderTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// The row must exist, as it is not checked here; data() sees to that. Name and rating are answered
// before the lookup, so they show even for a file without FileInfo.
QString FolderTableModel::text(int row, int column) const
{
    if (column == NameColumn)
        return m_files[row].fileName();
    if (column == RatingColumn)
        return formatRating(rating(row));
    const auto found = m_info.constFind(m_keys[row]);
    if (found == m_info.cend())
        return {};
    switch (column) {
    case FormatColumn:
        return FileInfoText::format(*found);
    case LengthColumn:
        return FileInfoText::length(*found);
    case SizeColumn:
        return FileInfoText::size(*found);
    default:
        return {};
    }
}

QString FolderTableModel::toolTip(int row, int column) const
{
    const auto found = m_loudness.constFind(m_keys[row]);
    const QString levels = found == m_loudness.cend() ? QString() : formatLoudness(*found);
    if (column != NameColumn)
        return levels;
    const QString name = text(row, column);
    return levels.isEmpty() ? name : name + QLatin1Char('\n') + levels;
}

QVariant FolderTableModel::data(const QModelIndex& index, int role) const
{
    // Turns away indexes that are invalid, out of range, from another model or below a parent,
    // which lets text() and toolTip() use the row unchecked.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return text(index.row(), column);
    case Qt::ToolTipRole: {
        const QString tip = toolTip(index.row(), column);
        // An empty tip becomes an invalid QVariant, the model's way of saying the cell has none.
        return tip.isEmpty() ? QVariant() : tip;
    }
    case Qt::FontRole:
        return column == NameColumn ? m_nameFont : m_figureFont;
    case Qt::ForegroundRole:
        return column == NameColumn ? m_label : m_secondary;
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignVCenter |
                                   (column == NameColumn ? Qt::AlignLeft : Qt::AlignRight));
    default:
        return {};
    }
}

QVariant FolderTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NameColumn:
        return nameID;
    case FormatColumn:
        return formatID;
    case LengthColumn:
        return lengthID;
    case SizeColumn:
        return sizeID;
    case RatingColumn:
        return ratingID;
    default:
        return {};
    }
}

Qt::ItemFlags FolderTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Each cell can start a drag, since any of them may be the one pressed. Without the editable
    // and drop flags, cells are neither edited nor dropped on.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled |
           Qt::ItemNeverHasChildren;
}

QStringList FolderTableModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

QMimeData* FolderTableModel::mimeData(const QModelIndexList& indexes) const
{
    // The set drops repeats and sorts: indexes in rows 4, 2 and 4 give the files of rows 2 and 4.
    // Several cells of one row thus yield its file once.
    std::set<int> rows;
    for (const QModelIndex& index : indexes) {
        if (index.isValid() && index.model() == this && file(index.row()))
            rows.insert(index.row());
    }
    // FolderTable::startDrag() relies on null here to give up before a drag begins. Otherwise the
    // new object is the caller's, which hands it to the QDrag.
    if (rows.empty())
        return nullptr;
    QList<QUrl> urls;
    for (int row : rows)
        urls.append(m_files[row]);
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

Qt::DropActions FolderTableModel::supportedDragActions() const
{
    // Every operation: what a file manager does with the file is the user's choice there.
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
}

Qt::DropActions FolderTableModel::supportedDropActions() const
{
    // QAbstractItemModel would answer CopyAction; this model takes nothing in.
    return Qt::IgnoreAction;
}
