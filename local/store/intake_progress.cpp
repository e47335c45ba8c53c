// What the Intake tells of a job while an export renders it.

#include <SQLiteCpp/Statement.h>

#include "local/channel/quota_exception.h"
#include "local/store/intake.h"
#include "local/store/intake_rows.h"

namespace vantle {

JobMovie Intake::jobMovie(const std::string& jobId) {
  SQLite::Statement row(_ledger.database(),
                        "SELECT j.batch_id, a.name FROM jobs j "
                        "LEFT JOIN assets a ON a.id = j.asset_id WHERE j.id = ?");
  row.bind(1, jobId);
  if (!row.executeStep()) throw QuotaException("not_found");
  return JobMovie{row.getColumn(0).getString(), intake_rows::optionalText(row.getColumn(1))};
}

}  // namespace vantle
