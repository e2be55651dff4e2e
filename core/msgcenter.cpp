/*
 * Keeps one MsgCenter, made on the first instance() call as a child of the splash; the constructor
 * records it.
 */
#include "core/msgcenter.h"

#include "core/splash.h"

MsgCenter *MsgCenter::m_instance = nullptr;

MsgCenter *MsgCenter::instance()
{
    if (!m_instance)
        new MsgCenter(Splash::instance());
    return m_instance;
}

MsgCenter::MsgCenter(QObject *parent) : QObject(parent)
{
    m_instance = this;
}
