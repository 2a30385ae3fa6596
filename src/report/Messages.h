#pragma once

#include <memory>
#include <string>

#include "report/Report.h"
#include "report/ReportItems.h"

namespace quorvel::logger {

/// A decoded record. Lives on the worker for as long as it takes to handle it.
class BaseMessage {
 public:
  virtual ~BaseMessage() = default;

  /// Hands what the message carries to `report`.
  virtual void moveReport(Report& report) = 0;
  virtual ReportInfo reportInfo() const { return m_item ? m_item->reportInfo() : ReportInfo(); }

  unsigned type() const { return m_type; }
  /// Null for signals, log lines and whole reports.
  const BaseReport* item() const { return m_item.get(); }

 protected:
  explicit BaseMessage(unsigned type, std::unique_ptr<BaseReport> item = nullptr)
      : m_type(type), m_item(std::move(item)) {}

  unsigned m_type;
  std::unique_ptr<BaseReport> m_item;
};

template <typename Kind>
class ItemMessage final : public BaseMessage {
 public:
  using ItemType = Kind;

  static std::unique_ptr<ItemMessage> create(unsigned type, std::unique_ptr<BaseReport> item) {
    return std::unique_ptr<ItemMessage>(new ItemMessage(type, std::move(item)));
  }
  void moveReport(Report& report) override {
    if (m_item) report.add(report.items(Kind::kKind), std::move(m_item));
  }

 private:
  using BaseMessage::BaseMessage;
};

using APIMessage = ItemMessage<APIReport>;
using FileMessage = ItemMessage<FileReport>;
using HostMessage = ItemMessage<HostReport>;
using IOMessage = ItemMessage<IOReport>;
using IPMessage = ItemMessage<IPReport>;
using ProcessMessage = ItemMessage<ProcessReport>;
using ProfilerMessage = ItemMessage<ProfilerReport>;
using PolicyMessage = ItemMessage<PolicyReport>;
using HTTPMessage = ItemMessage<HTTPReport>;

/// Carries the report with which an invocation starts.
class EmptyMessage final : public BaseMessage {
 public:
  static std::unique_ptr<EmptyMessage> create(unsigned type, std::unique_ptr<Report> report) {
    return std::unique_ptr<EmptyMessage>(new EmptyMessage(type, std::move(report)));
  }
  void moveReport(Report& report) override { report.setInnerReport(std::move(m_report)); }
  ReportInfo reportInfo() const override {
    return m_report ? m_report->reportInfo() : ReportInfo();
  }
  Report& report() { return *m_report; }

 private:
  EmptyMessage(unsigned type, std::unique_ptr<Report> report)
      : BaseMessage(type), m_report(std::move(report)) {}

  std::unique_ptr<Report> m_report;
};

class LogMessage final : public BaseMessage {
 public:
  static std::unique_ptr<LogMessage> create(unsigned type, std::string text) {
    return std::unique_ptr<LogMessage>(new LogMessage(type, std::move(text)));
  }
  void moveReport(Report& /*report*/) override {}
  const std::string& text() const { return m_text; }

 private:
  LogMessage(unsigned type, std::string text) : BaseMessage(type), m_text(std::move(text)) {}

  std::string m_text;
};

class SignalMessage final : public BaseMessage {
 public:
  static std::unique_ptr<SignalMessage> create(unsigned type) {
    return std::unique_ptr<SignalMessage>(new SignalMessage(type));
  }
  void moveReport(Report& /*report*/) override {}

 private:
  using BaseMessage::BaseMessage;
};

}  // namespace quorvel::logger
