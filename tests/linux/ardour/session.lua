-- Shared by the headless Ardour scripts of both Ardour tests (the .so and the LV2 bundle):
--   local session = dofile(<this folder> .. "/session.lua")
io.stdout:setvbuf("no")
local M = {}

-- Ardour's "None (Dummy)" backend at 48 kHz: no sound card, the session runs on its own.
function M.startDummy()
  assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no Dummy backend")
  AudioEngine:set_sample_rate(48000)
  assert(AudioEngine:start(false) == 0, "the Dummy backend did not start")
end

function M.load(dir, name)
  M.startDummy()
  assert(load_session(dir, name), "could not load the session")
end

-- Lua keeps references to session objects (tracks, processors) until it is collected.
-- Collected after close_session(), they are destroyed against a freed Session and
-- corrupt the heap: the caller drops its references, then this collects and closes.
function M.releaseAndClose()
  collectgarbage()
  collectgarbage()
  close_session()
end

-- Exports the session's whole range with the export preset presetId (32-bit float at the
-- session rate, no normalising or dithering) and ends the process.
function M.exportAndExit(exportDir, exportName, presetId)
  local export = Session:simple_export()
  export:set_name(exportName)
  export:set_folder(exportDir)
  export:set_range(Session:current_start_sample(), Session:current_end_sample())
  assert(export:set_preset(presetId), "Ardour does not know the export preset " .. presetId)
  assert(export:run_export(), "the export failed")
  print("exported " .. exportDir .. "/" .. exportName .. ".wav")
  -- Ardour 7.3's export now and then leaves its heap damaged, and tearing the session
  -- down afterwards then crashes (also with a trivial test plug-in that allocates
  -- nothing). Everything is on disk: end the process here.
  io.stdout:flush()
  os.exit(0)
end

return M
