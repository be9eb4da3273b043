/*
 * Builds a node from its group flag and its id.
 */
#include "host/cfxnode.h"

CfxNode::CfxNode(bool group, qint64 id)
    : m_group(group)
    , m_id(id)
{
}
