#pragma once

#include "host/hostexport.h"

#include "cfxnode.h"

#include <QHash>
#include <QList>
#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

class QFileSystemWatcher;

// The configuration centre's client: per project a node tree (loaded from JSON).
class HOSTRUNTIME_API HostCfxCenter : public QObject
{
    Q_OBJECT
public:
    explicit HostCfxCenter(QObject *parent = nullptr);
    ~HostCfxCenter() override;

    // The process's client (the application's, see HostApplication::cfxCenter()), or null
    // when there is none.
    static HostCfxCenter *getInstance();

    // A project's tree, or null.
    QSharedPointer<CfxNode> getData(qint64 projectId) const;
    // Module `moduleId` of a project (the first node of that id, depth first), the whole tree
    // for module 0, or null.
    QSharedPointer<CfxNode> getData(qint64 projectId, qint64 moduleId) const;

    // When the data of module `moduleId` change in any project (a load or setProject that
    // adds, removes or alters it), calls `member` of `receiver` with (projectId, moduleId) as
    // two qint64. `member` is a slot in SLOT() form, e.g. "1onChange(qint64, qint64)"; a
    // receiver without it is refused (false). The watch ends with the receiver.
    bool addWatch(qint64 moduleId, QObject *receiver, const char *member);

    // Filters narrow what the service hands out; the reference client only records them.
    void addFilter(const QString &name, const QVariant &value);
    void removeFilter(const QString &name);
    QVariantMap filters() const;

    // Replaces the data of every project from a JSON document (format: docs/host.md); false
    // (with the reason, when error is not null) when it cannot be read, and the data stays.
    bool loadFromJson(const QByteArray &json, QString *error);
    // Replaces one project's tree; null removes the project.
    void setProject(qint64 projectId, const QSharedPointer<CfxNode> &node);
    // Loads a JSON file as loadFromJson does and loads it again whenever it changes (a change
    // that cannot be read is logged to stderr and the data stay).
    bool loadFromFile(const QString &path, QString *error);

signals:
    void filterAdded(const QString &name, const QVariant &value);
    void filterRemoved(const QString &name);

private:
    struct Watch
    {
        qint64 moduleId;
        QPointer<QObject> receiver;
        QMetaMethod method;
    };

    // Replaces the data and calls the watchers of every module whose content differs.
    void replaceProjects(const QHash<qint64, QSharedPointer<CfxNode>> &projects);
    void reloadFile();

    QHash<qint64, QSharedPointer<CfxNode>> m_projects;
    QVariantMap m_filters;
    QList<Watch> m_watches;
    QFileSystemWatcher *m_fileWatcher = nullptr;
    QString m_file;
};
