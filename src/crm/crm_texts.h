#pragma once

#include <string>

namespace marlowen {

// The texts the run writes into the window and looks for in answers, in the local code
// page, converted once.
struct CrmTexts {
  std::string wrongParameters;   // answer markers
  std::string restricted;
  std::string addFailedMarker;
  std::string tagAddedMarker;
  std::string added;             // add-status and tag-status cells
  std::string addFailed;
  std::string tagged;
  std::string tagFailed;
  // Add statuses the import writes for lines that can never name a buyer; such rows are
  // never worked.
  std::string accountTooLong;
  std::string unrepresentable;
  std::string wrongParametersStatus;  // status label
  std::string restrictedStatus;
  std::string tagFullStatus;
  // Between the full tag's name and the next one's: "VIP会员已满，改用新客户".
  std::string movedToNextTag;
  std::string countPrefix;       // count label: prefix, number, suffix
  std::string countSuffix;
  std::string tokenObtained;     // message boxes
  std::string tokenMissing;
  std::string runFinished;
  std::string runStopped;
  std::string sessionLapsed;
  std::string unreachable;
  std::string noTagChosen;
  std::string skipped;           // add-status and tag-status cells of a row passed over
  std::string alreadyTagged;
};

const CrmTexts& Texts();

// Whether an add status is one of the import's marks for rows that cannot be worked.
bool IsUnworkableStatus(const std::string& addStatus);

}  // namespace marlowen
