#pragma once

#include <QVariant>

// Carries one operation's own record through a pipeline. Each pipeline has its
// record type (a Qt metatype); a command reads a copy with
// getContextData().value<T>() and stores its changes back with setContextData.
class PipelineContext
{
public:
    const QVariant& getContextData() const { return m_data; }

    template <typename T>
    void setContextData(const T& data)
    {
        m_data = QVariant::fromValue(data);
    }

private:
    QVariant m_data;
};
