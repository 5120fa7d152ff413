/*
 * Words what a port is on a given model and what to do about the devices found on the ports.
 * FactsOfPort joins the fixed affected rule with the model's speed table, and the labels, the
 * slow-port remark and the note all draw on its facts. The advice sorts the ports of a finished
 * check into occupied affected ones and free unaffected ones, then picks its sentence by comparing
 * the two counts.
 */
#include "PortAdvice.h"

#include <vector>

namespace {

constexpr int kLastUnaffectedPort = 2;

std::string CountWord(size_t count) {
  constexpr const char* kWords[] = {"no", "one", "two", "three", "four", "five", "six"};
  return count < std::size(kWords) ? kWords[count] : std::to_string(count);
}

// "port 3", "ports 3 and 5", "ports 3, 4 and 6".
std::string PortsText(const std::vector<int>& ports) {
  std::string text = ports.size() == 1 ? "port " : "ports ";
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) text += i + 1 == ports.size() ? " and " : ", ";
    text += std::to_string(ports[i]);
  }
  return text;
}

std::string DevicesOn(const std::vector<int>& ports) {
  return (ports.size() == 1 ? "the device on " : "the devices on ") + PortsText(ports);
}

std::string ModelText(const std::optional<ChipsetModel>& model) {
  return model && !model->model.empty() ? "the " + model->model : std::string("this model");
}

// " (port 2 runs at 3 Gb/s on the B65, but is not affected)" for the free unaffected ports that run
// at 3 Gb/s; empty when none does or the model is not known.
std::string SlowPortsRemark(const CheckResult& result, const std::vector<int>& ports) {
  // With an unknown model the speed is empty, which never equals 3, so no port is listed.
  std::vector<int> slow;
  for (const int port : ports)
    if (FactsOfPort(result.model, port).speedGbps == 3) slow.push_back(port);
  if (slow.empty()) return {};
  const bool one = slow.size() == 1;
  return " (" + PortsText(slow) + (one ? " runs" : " run") + " at 3 Gb/s on " + ModelText(result.model) + ", but " +
         (one ? "is" : "are") + " not affected)";
}

}  // namespace

PortFacts FactsOfPort(const std::optional<ChipsetModel>& model, int port) {
  PortFacts facts;
  facts.port = port;
  facts.affected = port > kLastUnaffectedPort;
  // The table counts from 0, so port 3 reads entry 2. When this test fails, inModel stays empty,
  // meaning "not known" rather than "no".
  if (model && model->ports && port >= 1 && port <= kPortCount) {
    const int speed = (*model->ports)[port - 1];
    // A speed of 0 marks a port the model lacks: inModel becomes false and speedGbps stays empty.
    facts.inModel = speed > 0;
    if (speed > 0) facts.speedGbps = speed;
    facts.model = model->model;
  }
  return facts;
}

std::string PortLabel(const PortFacts& facts) {
  std::string label = facts.affected ? "affected" : "unaffected";
  // Compared with false on purpose: an empty inModel is not equal to false, whereas !facts.inModel
  // would be true for an unknown model.
  if (facts.inModel == false) return label + ", not a port of the " + (facts.model.empty() ? "model" : facts.model);
  if (facts.speedGbps) label += ", " + std::to_string(*facts.speedGbps) + " Gb/s";
  return label;
}

std::string PortKind(const PortFacts& facts) {
  if (facts.speedGbps) return *facts.speedGbps == 6 ? "SATA 3.0" : "SATA 2.0";
  return facts.affected ? "SATA 2.0" : "SATA 3.0";
}

std::string AdviceOf(const CheckResult& result) {
  if (result.status != CheckStatus::Warning) return {};
  std::vector<int> onAffected, freeUnaffected;
  for (const PortReport& port : result.ports) {
    if (port.port > kLastUnaffectedPort && port.device) onAffected.push_back(port.port);
    if (port.port <= kLastUnaffectedPort && !port.device) freeUnaffected.push_back(port.port);
  }
  // Handled first, since the sentences below name the devices to move and need at least one.
  if (onAffected.empty())
    return "no device shows on the chipset's SATA ports, so there is nothing to move; connect drives to the "
           "unaffected ports 1 and 2 first" +
           SlowPortsRemark(result, {1, 2});
  if (freeUnaffected.empty())
    return "the unaffected ports 1 and 2 are taken: connect " + DevicesOn(onAffected) + " to an add-in SATA controller";

  const std::string remark = SlowPortsRemark(result, freeUnaffected);
  std::string target = "the free unaffected ";
  // "One of" fits only where there is a choice: a single device with ports 1 and 2 both free.
  if (freeUnaffected.size() > 1 && onAffected.size() == 1) target = "one of the free unaffected ";
  target += PortsText(freeUnaffected);
  if (onAffected.size() <= freeUnaffected.size()) return "move " + DevicesOn(onAffected) + " to " + target + remark;
  // At least 1 here. Devices on ports 3, 4 and 5 with only port 2 free leave 3 - 1 = 2: "move one
  // of the devices on ports 3, 4 and 5 to the free unaffected port 2, and connect the other two to
  // an add-in SATA controller".
  const size_t rest = onAffected.size() - freeUnaffected.size();
  return "move " + CountWord(freeUnaffected.size()) + " of the devices on " + PortsText(onAffected) + " to " + target +
         remark + ", and connect the other " + (rest == 1 ? "one" : CountWord(rest)) + " to an add-in SATA controller";
}

// Limited to the two statuses for which RunPortCheck fills in the ports. An unknown model adds no
// note, because its inModel is empty, not false.
std::string NoteOf(const CheckResult& result) {
  if (result.status != CheckStatus::Ok && result.status != CheckStatus::Warning) return {};
  std::vector<int> unexpected;
  for (const PortReport& port : result.ports)
    if (port.device && FactsOfPort(result.model, port.port).inModel == false) unexpected.push_back(port.port);
  if (unexpected.empty()) return {};
  const bool one = unexpected.size() == 1;
  return "the chipset shows a device on " + PortsText(unexpected) + ", which " + ModelText(result.model) +
         " is not known to have; " + (one ? "it is" : "they are") + " reported as seen";
}
