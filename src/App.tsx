// The application root. The workbench and the UI-wide hooks mount here as they arrive.
export default function App() {
  return <div className="h-full w-full bg-bg-1" />;
}
