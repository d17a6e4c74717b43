-- Headless Ardour, step 3: a new Ardour process loads the saved session (Ardour keeps the
-- plug-in's ports, automation and our state), lists the first plug-in on the "Drums"
-- track and its first PARAMETERS parameter values, and, with "sidechain", its sidechain
-- input; then it plays the session and exports the master bus.
--   ardour7-lua play-and-export.lua SESSION_DIR SESSION_NAME EXPORT_DIR EXPORT_NAME EXPORT_PRESET_ID
--                                   PARAMETERS [sidechain]
local session = dofile(debug.getinfo(1, "S").source:match("^@(.*)/") .. "/session.lua")
local dir, name, exportDir, exportName, presetId = arg[1], arg[2], arg[3], arg[4], arg[5]
local parameters, sidechain = tonumber(arg[6]), arg[7] == "sidechain"
assert(dir and name and exportDir and exportName and presetId and parameters, "missing arguments")

session.load(dir, name)
local track = assert(Session:route_by_name("Drums"), "no drum track")
local proc = track:nth_plugin(0)
assert(not proc:isnil(), "the saved session has no plug-in on the drum track")
print("plugin " .. proc:name())
local values = {}
for i = 0, parameters - 1 do
  values[#values + 1] = string.format("%.4f", ARDOUR.LuaAPI.get_processor_param(proc, i, true))
end
print("values " .. table.concat(values, " "))
if sidechain then
  local sc = proc:to_plugininsert():sidechain_input()
  assert(not sc:isnil(), "the reloaded plug-in has no sidechain input")
  print(string.format("sidechain inputs=%d connected=%s", sc:n_ports():n_audio(),
    tostring(sc:nth(0):connected() and sc:nth(1):connected())))
end

session.exportAndExit(exportDir, exportName, presetId)
