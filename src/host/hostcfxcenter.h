#pragma once

#include "cfxnode.h"

#include <QHash>
#include <QObject>

// The configuration centre's client: per project a node tree (loaded from JSON).
class HostCfxCenter : public QObject
{
    Q_OBJECT
public:
    explicit HostCfxCenter(QObject *parent = nullptr);
    ~HostCfxCenter() override;

    // The process's client (the application's, see HostApplication::cfxCenter()), or null
    // when there is none.
    static HostCfxCenter *getInstance();

    QSharedPointer<CfxNode> getData(qint64 projectId) const;

    // Replaces the data of every project from a JSON document (format: docs/host.md); false
    // (with the reason, when error is not null) when it cannot be read, and the data stays.
    bool loadFromJson(const QByteArray &json, QString *error);
    // Replaces one project's tree; null removes the project.
    void setProject(qint64 projectId, const QSharedPointer<CfxNode> &node);

private:
    QHash<qint64, QSharedPointer<CfxNode>> m_projects;
};
