/*
 * Carries a value or an error message to a callback; ok() looks at the optional alone, so a
 * failure with an empty message is still a failure.
 */
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <utility>

namespace orvo {

// The outcome of an asynchronous operation: a value, or an error message.
template <typename T> class Result
{
public:
    static Result success(T value)
    {
        Result r;
        r.m_value = std::move(value);
        return r;
    }
    static Result failure(QString message)
    {
        Result r;
        r.m_error = std::move(message);
        return r;
    }

    bool ok() const { return m_value.has_value(); }
    // Call only when ok(): a failure holds no value to refer to.
    const T &value() const { return *m_value; }
    const QString &error() const { return m_error; }

private:
    std::optional<T> m_value;
    QString m_error;
};

struct Unit
{
};

template <typename T> using Callback = std::function<void(const Result<T> &)>;

} // namespace orvo
