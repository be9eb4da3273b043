#pragma once

#include "cfxvalue.h"

// A node of the configuration centre's tree: a group of nodes, or a module with a value map.
class CfxNode
{
public:
    CfxNode(bool group, qint64 id);

    bool isGroup() const { return m_group; }
    qint64 getId() const { return m_id; }
    QList<QSharedPointer<CfxNode>> getChild() const { return m_children; }
    QMap<QString, QSharedPointer<CfxValue>> getData() const { return m_data; }

    void addChild(const QSharedPointer<CfxNode> &child) { m_children << child; }
    void setData(const QMap<QString, QSharedPointer<CfxValue>> &data) { m_data = data; }

private:
    bool m_group;
    qint64 m_id;
    QList<QSharedPointer<CfxNode>> m_children;
    QMap<QString, QSharedPointer<CfxValue>> m_data;
};
