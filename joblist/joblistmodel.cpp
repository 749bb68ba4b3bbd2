/*
 * A flat, one-column Qt table model over a string list: each change to m_paths sits inside the
 * matching insert, remove or reset notification, or is followed by dataChanged, so attached views
 * stay in step.
 */
#include "joblist/joblistmodel.h"

namespace vc {

void JobListModel::append(const QString& path) {
    const int row = count();
    beginInsertRows({}, row, row);
    m_paths.append(path);
    endInsertRows();
}

void JobListModel::removeAt(int index) {
    if (index < 0 || index >= count()) return;
    beginRemoveRows({}, index, index);
    m_paths.removeAt(index);
    endRemoveRows();
}

void JobListModel::clear() {
    if (m_paths.isEmpty()) return;
    beginResetModel();
    m_paths.clear();
    endResetModel();
}

// Equal or out-of-range indexes change nothing; the reported range spans every row between the
// two, so swapping 5 and 2 marks rows 2 to 5 as changed.
void JobListModel::swapTexts(int a, int b) {
    if (a < 0 || b < 0 || a >= count() || b >= count() || a == b) return;
    m_paths.swapItemsAt(a, b);
    emit dataChanged(index(std::min(a, b), 0), index(std::max(a, b), 0));
}

void JobListModel::setHeader(const QString& text) {
    m_header = text;
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

int JobListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

int JobListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant JobListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    if (role == Qt::DisplayRole) return m_paths.at(index.row());
    return {};
}

QVariant JobListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole) return m_header;
    return QAbstractTableModel::headerData(section, orientation, role);
}

// Rows are selectable but not editable; the invalid root index accepts drops, so a drop targets
// the list as a whole rather than a row.
Qt::ItemFlags JobListModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsDropEnabled;
}

}  // namespace vc
