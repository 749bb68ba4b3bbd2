#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <utility>

namespace vc {

// The jobs waiting for the next conversion run: full paths in insertion order, duplicates
// allowed, no limit, kept only for the life of the program. One column.
class JobListModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(JobListModel)

public:
    explicit JobListModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    // A list holding `paths`: what a run works through is a copy of the list as it stood.
    explicit JobListModel(QStringList paths, QObject* parent = nullptr)
        : QAbstractTableModel(parent), m_paths(std::move(paths)) {}

    // The one append operation every adder uses.
    void append(const QString& path);
    // Index is 0-based; out-of-range indexes are ignored.
    void removeAt(int index);
    void clear();
    // Exchanges the texts of two entries.
    void swapTexts(int a, int b);

    int count() const { return static_cast<int>(m_paths.size()); }
    QString at(int index) const { return m_paths.value(index); }
    const QStringList& paths() const { return m_paths; }
    bool contains(const QString& path) const { return m_paths.contains(path); }

    void setHeader(const QString& text);
    QString header() const { return m_header; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QStringList m_paths;
    QString m_header;
};

}  // namespace vc
